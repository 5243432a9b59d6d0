(function (limit) {
  var link = document.querySelector('link[rel="canonical"]');
  var body = document.body;
  var text = body ? String(body.innerText || '') : '';
  text = text.replace(/\u0000/g, '').trim();
  return JSON.stringify({
    title: document.title || '',
    url: (window.location && window.location.href) || '',
    canonical_url: link ? link.href || '' : null,
    text: text.slice(0, limit),
    truncated: text.length > limit
  });
})
