import './nextTask.js';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import MainRoot from './components/MainRoot.jsx';
import QuickPanel from './components/QuickPanel.jsx';
import { appStore } from './store/index.js';
import { inTextField } from './keys.js';
import { installTooltips } from './tooltips.js';
import './styles/app.css';

// Policy violations are counted where tests can read them; nothing is reported anywhere.
window.__cspViolations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__cspViolations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});

const quick = window.location.hash === '#quick';
document.documentElement.dataset.window = quick ? 'quick' : 'main';

// The web view's own menu has nothing for this page, except in text fields.
document.addEventListener('contextmenu', (e) => {
  if (!inTextField(e.target)) e.preventDefault();
});

installTooltips();
appStore.start();

createRoot(document.getElementById('root')).render(
  <StrictMode>{quick ? <QuickPanel /> : <MainRoot />}</StrictMode>,
);
