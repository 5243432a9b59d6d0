(function (requestedSelector, selector) {
  var SEMANTIC =
    "a[href], button, summary, [role='button'], [role='link'], [role='menuitem'], " +
    "[role='option'], input[type='button'], input[type='submit'], input[type='reset'], [onclick]";
  var ACTIONABLE =
    "a[href], button, summary, [role='button'], [role='link'], input[type='button'], " +
    "input[type='submit'], input[type='reset'], [onclick]";
  var DESCENDANT =
    "a[href], button, [role='link'], [role='button'], input[type='button'], " +
    "input[type='submit'], input[type='reset'], summary, [onclick], span.bog";
  var TAG_VALUES = { a: 80, button: 72, summary: 60, input: 55, span: 28 };

  // @include page_helpers.js
  var textOf = function (el) {
    return normalize(el.innerText || el.textContent);
  };
  var selectorFor = function (el) {
    if (!el) return '';
    var tag = el.tagName ? el.tagName.toLowerCase() : 'div';
    var id = (el.getAttribute('id') || '').trim();
    if (id) return '#' + escapeIdent(id);
    var attrs = ['title', 'aria-label'];
    for (var i = 0; i < attrs.length; i++) {
      var value = normalize(el.getAttribute(attrs[i]));
      if (value) return tag + '[' + attrs[i] + '="' + escapeAttr(value) + '"]';
    }
    if (tag === 'a') {
      var href = normalize(el.getAttribute('href'));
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
  var isActionable = function (el) {
    if (!el || !isVisible(el)) return false;
    if (el.matches(ACTIONABLE) || hasTabIndex(el)) return true;
    return window.getComputedStyle(el).cursor === 'pointer';
  };

  var pool = null;
  var getPool = function () {
    if (pool) return pool;
    pool = [];
    var root = document.body || document.documentElement;
    if (!root) return pool;
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
    var visited = 0;
    for (var el = root; el && visited < 5000 && pool.length < 1200; el = walker.nextNode()) {
      visited++;
      if (!isVisible(el)) continue;
      if (el.disabled === true || el.getAttribute('aria-disabled') === 'true') continue;
      var title = normalize(el.getAttribute('title'));
      var aria = normalize(el.getAttribute('aria-label'));
      var interactive =
        el.matches(SEMANTIC) ||
        window.getComputedStyle(el).cursor === 'pointer' ||
        hasTabIndex(el) ||
        typeof el.onclick === 'function' ||
        el.hasAttribute('onclick') ||
        title !== '' ||
        aria !== '';
      if (!interactive) continue;
      if (title === '' && aria === '' && textOf(el).length < 3) continue;
      pool.push(el);
    }
    return pool;
  };
  var describe = function (el) {
    var label =
      normalize(el.getAttribute('title')) ||
      normalize(el.getAttribute('aria-label')) ||
      textOf(el).slice(0, 80) ||
      '(no label)';
    return el.tagName.toLowerCase() + ' -> ' + label;
  };
  var needleOf = function (text) {
    var source = String(text || '');
    var quoted = source.match(/["']([^"']{2,})["']/);
    if (quoted && quoted[1].trim()) return quoted[1].trim();
    var attribute = source.match(/\[\s*[A-Za-z0-9:_-]+\s*(?:=|\^=|\$=|\*=)\s*([^\]]+)\]/);
    if (attribute) {
      var value = attribute[1].trim().replace(/^["']/, '').replace(/["']$/, '').trim();
      if (value) return value;
    }
    var words = source
      .replace(/^[.#:>+~*\[\]()=$"'`]+/, '')
      .replace(/[.#:>+~*\[\]()=$"'`]+/g, ' ')
      .replace(/\s+/g, ' ')
      .trim();
    return words.length >= 3 ? words : '';
  };
  var candidateScore = function (el, q) {
    if (!el || !q) return 0;
    var title = normalize(el.getAttribute('title')).toLowerCase();
    var aria = normalize(el.getAttribute('aria-label')).toLowerCase();
    var text = textOf(el).toLowerCase();
    if (title === q || aria === q) return 120;
    if (title.indexOf(q) === 0 || aria.indexOf(q) === 0) return 105;
    if (title.indexOf(q) !== -1 || aria.indexOf(q) !== -1) return 90;
    if (text === q) return 78;
    if (text.indexOf(q) === 0) return 67;
    if (text.indexOf(q) !== -1) return 56;
    var tokens = q.split(/\s+/).filter(function (t) {
      return t.length >= 3;
    });
    if (tokens.length >= 2) {
      var haystack = [title, aria, text].join(' ');
      var found = tokens.filter(function (t) {
        return haystack.indexOf(t) !== -1;
      }).length;
      if (found === tokens.length) return 54;
      if (found >= 2) return 46;
    }
    return 0;
  };
  var bestLabelMatch = function (needle) {
    if (!needle) return null;
    var q = needle.toLowerCase();
    var best = null;
    var bestScore = 0;
    var second = 0;
    getPool().forEach(function (el) {
      var score = candidateScore(el, q);
      if (score > bestScore) {
        second = bestScore;
        bestScore = score;
        best = el;
      } else if (score > second) {
        second = score;
      }
    });
    if (!best || bestScore < 45) return null;
    return bestScore >= 68 || bestScore - second >= 12 ? best : null;
  };
  var bestDescendant = function (el) {
    if (isActionable(el)) return el;
    var first = el.querySelector(DESCENDANT);
    if (first && isActionable(first)) return first;
    var all = el.querySelectorAll('*');
    var best = null;
    var bestValue = -1;
    for (var i = 0, count = 0; i < all.length && count < 40; i++) {
      var node = all[i];
      if (!isActionable(node)) continue;
      count++;
      var value = TAG_VALUES[node.tagName.toLowerCase()] || 0;
      var role = node.getAttribute('role');
      if (role === 'link') value += 45;
      else if (role === 'button') value += 35;
      if (node.getAttribute('href')) value += 24;
      value += Math.min(24, Math.floor(textOf(node).length / 4));
      if (value > bestValue) {
        bestValue = value;
        best = node;
      }
    }
    return best;
  };

  var element = null;
  var selectorError = null;
  var matchedBy = 'selector';
  try {
    element = document.querySelector(selector);
  } catch (e) {
    selectorError = e && e.message ? e.message : String(e);
  }
  var needle = needleOf(selector || requestedSelector);
  if (!element) {
    var labelled = bestLabelMatch(needle);
    if (labelled) {
      element = labelled;
      matchedBy = 'label-fallback';
    }
  }
  if (!element) {
    var lead =
      selectorError !== null
        ? 'Selector parse failed (' + selectorError + ').'
        : 'No element found for selector: ' + requestedSelector;
    var candidates = getPool();
    var tail;
    if (!candidates.length) {
      tail = ' No clickable candidates were detected on the current viewport.';
    } else {
      var q = needle.toLowerCase();
      var scored = candidates
        .map(function (el, index) {
          return { el: el, index: index, score: candidateScore(el, q) };
        })
        .filter(function (entry) {
          return entry.score > 0;
        });
      scored.sort(function (a, b) {
        return b.score - a.score || a.index - b.index;
      });
      var sample = (scored.length
        ? scored.map(function (entry) {
            return entry.el;
          })
        : candidates
      ).slice(0, 8);
      tail = ' Top clickable candidates: ' + sample.map(describe).join(' | ');
    }
    return JSON.stringify({ ok: false, error: lead + tail });
  }
  var target = bestDescendant(element);
  if (target && target !== element) {
    element = target;
    matchedBy += '-descendant';
  }
  element.scrollIntoView({ block: 'center', inline: 'center' });
  if (typeof element.focus === 'function') {
    try {
      element.focus({ preventScroll: true });
    } catch (e) {}
  }
  if (typeof element.click === 'function') {
    element.click();
  } else {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  }
  return JSON.stringify({
    ok: true,
    tag: element.tagName || '',
    text: String(element.innerText || element.textContent || '').trim().slice(0, 120),
    url: (window.location && window.location.href) || '',
    selector: selectorFor(element) || selector,
    matched_by: matchedBy
  });
})
