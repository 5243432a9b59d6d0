(function (direction, amount, selector) {
  var dx = 0;
  var dy = 0;
  if (direction === 'up') dy = -amount;
  else if (direction === 'down') dy = amount;
  else if (direction === 'left') dx = -amount;
  else if (direction === 'right') dx = amount;
  var target =
    selector !== null
      ? document.querySelector(selector)
      : document.scrollingElement || document.documentElement || document.body;
  if (!target) {
    return JSON.stringify({
      ok: false,
      error:
        selector !== null
          ? 'No element found for selector: ' + selector
          : 'No scroll target is available in Browser View.'
    });
  }
  var url = (window.location && window.location.href) || '';
  if (
    target === document.body ||
    target === document.documentElement ||
    target === document.scrollingElement
  ) {
    window.scrollBy({ left: dx, top: dy, behavior: 'auto' });
    return JSON.stringify({
      ok: true,
      selector: selector,
      x: window.scrollX || 0,
      y: window.scrollY || 0,
      url: url
    });
  }
  if (typeof target.scrollBy === 'function') {
    target.scrollBy({ left: dx, top: dy, behavior: 'auto' });
  } else {
    target.scrollLeft += dx;
    target.scrollTop += dy;
  }
  return JSON.stringify({
    ok: true,
    selector: selector,
    x: target.scrollLeft,
    y: target.scrollTop,
    url: url
  });
})
