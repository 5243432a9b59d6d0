(function () {
  var link = document.querySelector('link[rel="canonical"]');
  return JSON.stringify({
    title: document.title || '',
    url: (window.location && window.location.href) || '',
    canonical_url: link ? link.href || '' : null
  });
})
