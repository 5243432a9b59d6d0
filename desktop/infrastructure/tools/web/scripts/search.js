(function (textLimit, resultLimit, domainLabel, accountsHost) {
  var collapse = function (value) {
    return String(value == null ? '' : value).replace(/\s+/g, ' ').trim();
  };
  var clean = function (value, max) {
    return collapse(value).slice(0, max);
  };
  var pageUrl = (window.location && window.location.href) || '';
  var query = '';
  try {
    query = new URL(pageUrl).searchParams.get('q') || '';
  } catch (e) {}
  var bodyText = document.body
    ? collapse(String(document.body.innerText || '').replace(/\u0000/g, ''))
    : '';
  var labelDot = domainLabel + '.';
  var internalPaths = ['/search', '/preferences', '/advanced_search', '/setprefs', '/imgres', '/sorry'];

  var normalizeLink = function (raw) {
    var resolved;
    try {
      resolved = new URL(raw, pageUrl);
    } catch (e) {
      return '';
    }
    if (resolved.protocol !== 'http:' && resolved.protocol !== 'https:') return '';
    if (resolved.hostname.indexOf(labelDot) !== -1 && resolved.pathname === '/url') {
      var target = resolved.searchParams.get('q') || resolved.searchParams.get('url') || '';
      if (target) return target;
    }
    return resolved.href;
  };
  var isInternal = function (link) {
    var parsed;
    try {
      parsed = new URL(link);
    } catch (e) {
      return false;
    }
    if (parsed.hostname.indexOf(labelDot) !== -1 && internalPaths.indexOf(parsed.pathname) !== -1) {
      return true;
    }
    return parsed.hostname.indexOf(accountsHost) === 0;
  };

  var results = [];
  var taken = {};
  var anchors = document.querySelectorAll('a[href]');
  for (var i = 0; i < anchors.length && results.length < resultLimit; i++) {
    var anchor = anchors[i];
    var link = normalizeLink(anchor.getAttribute('href') || anchor.href);
    if (!link || Object.prototype.hasOwnProperty.call(taken, link) || isInternal(link)) continue;
    var container =
      anchor.closest('div[data-ved], div.g, div.MjjYud, article, section') || anchor.parentElement;
    var heading = anchor.querySelector('h3') || (container ? container.querySelector('h3') : null);
    var title = clean(heading ? heading.innerText : anchor.innerText, 160);
    if (title.length < 3) continue;
    var source = container || anchor.parentElement;
    var snippet = clean(source ? source.innerText : '', 320);
    if (snippet.indexOf(title) === 0) snippet = clean(snippet.slice(title.length), 320);
    if (!snippet) {
      var sibling = anchor.nextElementSibling;
      snippet = clean(sibling ? sibling.innerText : '', 320);
    }
    results.push({ title: title, url: link, snippet: snippet });
    taken[link] = true;
  }
  return JSON.stringify({
    query: query,
    search_url: pageUrl,
    page_title: document.title || '',
    page_text: bodyText.slice(0, textLimit),
    page_text_truncated: bodyText.length > textLimit,
    results: results
  });
})
