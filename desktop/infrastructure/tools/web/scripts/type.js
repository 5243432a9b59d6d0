(function (selector, value, submit) {
  var el = document.querySelector(selector);
  if (!el) return JSON.stringify({ ok: false, error: 'No element found for selector: ' + selector });
  el.scrollIntoView({ block: 'center', inline: 'center' });
  if (typeof el.focus === 'function') {
    try {
      el.focus({ preventScroll: true });
    } catch (e) {}
  }
  var hasValue = !el.isContentEditable && 'value' in el;
  if (el.isContentEditable) {
    el.textContent = value;
  } else if (hasValue) {
    // Through the prototype's setter, so that frameworks watching it see the change.
    var proto = Object.getPrototypeOf(el);
    var descriptor = proto ? Object.getOwnPropertyDescriptor(proto, 'value') : null;
    if (descriptor && typeof descriptor.set === 'function') descriptor.set.call(el, value);
    else el.value = value;
  } else {
    return JSON.stringify({ ok: false, error: 'Element matched by ' + selector + ' is not typable.' });
  }
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  if (submit) {
    ['keydown', 'keypress', 'keyup'].forEach(function (type) {
      el.dispatchEvent(
        new KeyboardEvent(type, { key: 'Enter', code: 'Enter', keyCode: 13, which: 13, bubbles: true })
      );
    });
    var form = el.form;
    if (form) {
      if (typeof form.requestSubmit === 'function') form.requestSubmit();
      else if (typeof form.submit === 'function') form.submit();
    }
  }
  var current = hasValue ? String(el.value) : String(el.textContent || '');
  return JSON.stringify({
    ok: true,
    tag: el.tagName || '',
    value: current.slice(0, 120),
    submitted: !!submit,
    url: (window.location && window.location.href) || ''
  });
})
