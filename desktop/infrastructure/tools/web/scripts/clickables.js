(function (limit) {
  var SEMANTIC =
    "a[href], button, summary, [role='button'], [role='link'], [role='menuitem'], " +
    "[role='option'], input[type='button'], input[type='submit'], input[type='reset'], [onclick]";
  // @include page_helpers.js
  var textOf = function (el) {
    return normalize(el.innerText || el.textContent).slice(0, 140);
  };
  var selectorFor = function (el) {
    var tag = el.tagName ? el.tagName.toLowerCase() : 'div';
    var id = (el.getAttribute('id') || '').trim();
    if (id) return '#' + escapeIdent(id);
    var attrs = ['title', 'aria-label', 'name'];
    for (var i = 0; i < attrs.length; i++) {
      var value = (el.getAttribute(attrs[i]) || '').trim();
      if (value) return tag + '[' + attrs[i] + '="' + escapeAttr(value) + '"]';
    }
    if (tag === 'a') {
      var href = (el.getAttribute('href') || '').trim();
      if (href) {
        if (href.charAt(0) === '#') return 'a[href="' + escapeAttr(href) + '"]';
        return 'a[href*="' + escapeAttr(href.slice(0, 80)) + '"]';
      }
    }
    var classes = el.classList ? Array.prototype.slice.call(el.classList) : [];
    for (var j = 0; j < classes.length; j++) {
      if (/^[A-Za-z_][A-Za-z0-9_-]{0,63}$/.test(classes[j])) {
        return tag + '.' + classes[j] + ':nth-of-type(' + position(el) + ')';
      }
    }
    return tag + ':nth-of-type(' + position(el) + ')';
  };
  var isInteractive = function (el) {
    if (el.matches(SEMANTIC)) return true;
    if (window.getComputedStyle(el).cursor === 'pointer') return true;
    if (hasTabIndex(el)) return true;
    if (typeof el.onclick === 'function' || el.hasAttribute('onclick')) return true;
    return normalize(el.getAttribute('title')) !== '' || normalize(el.getAttribute('aria-label')) !== '';
  };
  var isDisabled = function (el) {
    return el.disabled === true || el.getAttribute('aria-disabled') === 'true';
  };
  var hasLabel = function (el) {
    return (
      normalize(el.getAttribute('title')).slice(0, 140) !== '' ||
      normalize(el.getAttribute('aria-label')).slice(0, 140) !== '' ||
      textOf(el) !== ''
    );
  };

  var collected = [];
  var maxCollected = Math.max(limit * 14, 180);
  var root = document.body || document.documentElement;
  if (root) {
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
    var visited = 0;
    for (var el = root; el && visited < 5000 && collected.length < maxCollected; el = walker.nextNode()) {
      visited++;
      if (isVisible(el) && isInteractive(el) && !isDisabled(el) && hasLabel(el)) collected.push(el);
    }
  }

  var items = [];
  var seen = {};
  for (var k = 0; k < collected.length; k++) {
    var node = collected[k];
    var text = textOf(node);
    var title = normalize(node.getAttribute('title')).slice(0, 140);
    var aria = normalize(node.getAttribute('aria-label')).slice(0, 140);
    if (!text && !title && !aria) continue;
    var selector = selectorFor(node);
    if (!selector || Object.prototype.hasOwnProperty.call(seen, selector)) continue;
    seen[selector] = true;
    var role = normalize(node.getAttribute('role'));
    var href = normalize(node.getAttribute('href'));
    var rect = node.getBoundingClientRect();
    items.push({
      selector: selector,
      tag: node.tagName ? node.tagName.toLowerCase() : '',
      text: text,
      title: title || null,
      aria_label: aria || null,
      role: role || null,
      href: href || null,
      top: rect.top,
      left: rect.left
    });
  }
  items.sort(function (a, b) {
    return a.top - b.top || a.left - b.left;
  });
  return JSON.stringify({
    title: document.title || '',
    url: (window.location && window.location.href) || '',
    clickables: items.slice(0, limit).map(function (item) {
      return {
        selector: item.selector,
        tag: item.tag,
        text: item.text,
        title: item.title,
        aria_label: item.aria_label,
        role: item.role,
        href: item.href
      };
    })
  });
})
