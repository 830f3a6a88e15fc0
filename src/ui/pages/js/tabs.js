// Tab switching of the main page.
const TABS = ['record', 'meetings', 'settings'];

export function selectTab(id) {
  for (const t of document.querySelectorAll('.tab')) {
    t.setAttribute('aria-selected', t.dataset.tab === id ? 'true' : 'false');
  }
  for (const p of document.querySelectorAll('.panel')) p.hidden = p.dataset.panel !== id;
  try {
    localStorage.setItem('yavo-tab', id);
  } catch (_) { /* storage unavailable */ }
}

export function wireTabs() {
  for (const t of document.querySelectorAll('.tab')) {
    t.addEventListener('click', () => {
      selectTab(t.dataset.tab);
      window.scrollTo(0, 0);
    });
  }
}

export function restoreTab() {
  let id = null;
  try {
    id = localStorage.getItem('yavo-tab');
  } catch (_) { /* storage unavailable */ }
  if (id === 'meetings' || id === 'settings') selectTab(id);
}

// The saved panel becoming visible brings the Record tab forward (without scrolling).
export function observeSavedPanel() {
  const panel = document.getElementById('saved-panel');
  new MutationObserver(() => {
    if (!panel.hidden) selectTab('record');
  }).observe(panel, { attributes: true, attributeFilter: ['hidden'] });
}

export { TABS };
