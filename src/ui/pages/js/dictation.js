// Dictation pill: shows the dictation state and a live microphone level.
import { listen } from './bridge.js';

const pill = document.getElementById('pill');
const label = document.getElementById('label');
const bars = Array.from(document.getElementById('bars').children);
const history = new Array(16).fill(0);

export function barHeight(level) {
  const l = Math.min(1, Math.max(0, Number(level) || 0));
  return 3 + Math.floor(l * 13 + 0.5);
}

function onState(p) {
  const state = p && typeof p.state === 'string' ? p.state : '';
  pill.className = 'pill ' + state;
  label.textContent = p && p.detail != null ? String(p.detail) : '';
  if (state !== 'listening' && state !== 'hands_free') {
    for (const b of bars) b.style.height = '';
  }
  if (state === 'listening') {
    pill.style.animation = 'none';
    void pill.offsetWidth;
    pill.style.animation = '';
  }
}

function onLevel(level) {
  history.shift();
  history.push(Number(level) || 0);
  bars.forEach((b, k) => { b.style.height = barHeight(history[k]) + 'px'; });
}

listen('dictation-state', onState).catch(() => {});
listen('dictation-level', onLevel).catch(() => {});
