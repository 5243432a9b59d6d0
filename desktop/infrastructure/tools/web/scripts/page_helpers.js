  // Shared selector and visibility helpers of the clickable scans.
  var normalize = function (value) {
    return String(value == null ? '' : value).replace(/\s+/g, ' ').trim();
  };
  var escapeIdent = function (value) {
    if (window.CSS && typeof window.CSS.escape === 'function') return window.CSS.escape(value);
    return String(value).replace(/[^A-Za-z0-9_-]/g, function (c) {
      return '\\' + c;
    });
  };
  var escapeAttr = function (value) {
    return String(value).replace(/\\/g, '\\\\').replace(/"/g, '\\"');
  };
  var isVisible = function (el) {
    if (!el || !el.isConnected) return false;
    var style = window.getComputedStyle(el);
    if (!style || style.visibility === 'hidden' || style.display === 'none') return false;
    var rect = el.getBoundingClientRect();
    return rect.width > 1 && rect.height > 1;
  };
  var position = function (el) {
    var n = 1;
    for (var s = el.previousElementSibling; s; s = s.previousElementSibling) {
      if (s.tagName === el.tagName) n++;
    }
    return n;
  };
  // Only a tabindex that is present and holds a finite value of 0 or more makes an element
  // focusable by keyboard; a missing attribute says nothing.
  var hasTabIndex = function (el) {
    var raw = el.getAttribute('tabindex');
    if (raw === null || raw.trim() === '') return false;
    var value = Number(raw);
    return isFinite(value) && value >= 0;
  };
