// Tooltips drawn by the page instead of the web view. The web view's own tooltip stays up over
// whatever the page puts on top of its element (a sheet opened with a key, a menu), because it
// only looks again when the pointer moves; this one goes as soon as its element is covered or
// gone, a sheet or menu opens, or the user presses a key or a button.
//
// An element's `title` is moved to `data-tip` when the pointer first comes over it, so the web
// view never shows its own; an element named by nothing but its title keeps it as aria-label.

const SHOW_DELAY_MS = 600;
const OFFSET = 18;
const EDGE = 8;
const COVERING = '[role="dialog"], [role="menu"]';

export function installTooltips(doc = document) {
  const win = doc.defaultView;
  let owner = null;
  let tip = null;
  let timer = 0;
  let watching = null;
  let x = 0;
  let y = 0;

  const adopt = (el) => {
    const text = el.getAttribute('title');
    if (text === null) return;
    el.removeAttribute('title');
    el.dataset.tip = text;
    if (!el.hasAttribute('aria-label') && !el.hasAttribute('aria-labelledby') && el.textContent.trim() === '') {
      el.setAttribute('aria-label', text);
    }
  };

  // A title set again later (React writes it when the text changes) is taken over at once.
  const titles = new win.MutationObserver((records) => {
    for (const r of records) if (r.target.hasAttribute?.('title')) adopt(r.target);
  });
  titles.observe(doc.documentElement, { attributes: true, attributeFilter: ['title'], subtree: true });

  // Whether the owner is still what the user points at, with nothing opened over it.
  const stillShown = () => {
    if (!owner || !owner.isConnected) return false;
    for (const cover of doc.querySelectorAll(COVERING)) if (!cover.contains(owner)) return false;
    const under = doc.elementFromPoint(x, y);
    return Boolean(under && owner.contains(under));
  };

  const hide = () => {
    win.clearTimeout(timer);
    timer = 0;
    owner = null;
    watching?.disconnect();
    watching = null;
    if (tip) tip.hidden = true;
  };

  const show = () => {
    timer = 0;
    if (!stillShown()) return hide();
    if (!tip) {
      tip = doc.createElement('div');
      tip.className = 'tooltip';
      tip.setAttribute('role', 'tooltip');
      doc.body.appendChild(tip);
    }
    tip.textContent = owner.dataset.tip;
    tip.hidden = false;
    const { width, height } = tip.getBoundingClientRect();
    tip.style.left = `${Math.max(EDGE, Math.min(x, win.innerWidth - EDGE - width))}px`;
    const below = y + OFFSET;
    tip.style.top = `${below + height > win.innerHeight - EDGE ? Math.max(EDGE, y - OFFSET - height) : below}px`;
    // Only while shown: any change of the page may cover the element or take it away.
    watching = new win.MutationObserver(() => {
      if (!stillShown()) hide();
    });
    watching.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'] });
  };

  doc.addEventListener(
    'pointerover',
    (e) => {
      const el = e.target.closest?.('[title], [data-tip]');
      if (el) adopt(el);
      x = e.clientX;
      y = e.clientY;
      if (el === owner) return;
      hide();
      if (!el || !el.dataset.tip) return;
      owner = el;
      timer = win.setTimeout(show, SHOW_DELAY_MS);
    },
    true,
  );
  doc.addEventListener(
    'pointermove',
    (e) => {
      x = e.clientX;
      y = e.clientY;
    },
    { capture: true, passive: true },
  );
  doc.addEventListener(
    'pointerout',
    (e) => {
      if (owner && !(e.relatedTarget && owner.contains(e.relatedTarget))) hide();
    },
    true,
  );
  for (const type of ['pointerdown', 'keydown', 'wheel']) doc.addEventListener(type, hide, true);
  doc.addEventListener('scroll', hide, true);
  win.addEventListener('blur', hide);
}
