// The endless animations of the Record tab and of the dictation pill: each keeps its eased curve and timing,
// but changes only on whole tenths of a second of its cycle, so the page redraws 10 times a second, not at
// the display's rate. Reduced motion stops them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, emit, settleMicrotasks } from './harness.mjs';

const ui = useBrowser();

// CSS cubic-bezier easing, as the style sheets name them.
function bezier(x1, y1, x2, y2) {
  const at = (a, b, t) => 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t * t * b + t ** 3;
  return (x) => {
    let lo = 0, hi = 1;
    for (let i = 0; i < 60; i++) {
      const t = (lo + hi) / 2;
      if (at(x1, x2, t) < x) lo = t; else hi = t;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}
const ease = bezier(0.25, 0.1, 0.25, 1);
const easeInOut = bezier(0.42, 0, 0.58, 1);
const easeOut = bezier(0, 0, 0.58, 1);
// From `from` to `to` at the half and back, eased both ways.
const there = (from, to, fn) => (p) => (p <= 0.5 ? from + (to - from) * fn(p / 0.5) : to + (from - to) * fn((p - 0.5) / 0.5));

// The look of each animation: its curve over one cycle and how a computed style reads as numbers.
const px = (v) => [parseFloat(v)];
const shadow = (v) => {
  const m = /rgba?\(([^)]*)\)\s+0px 0px 0px (-?[\d.]+)px/.exec(v);
  if (!m) return [0, 0];  // "none"
  const c = m[1].split(',').map(Number);
  return [Number(m[2]), c.length === 4 ? c[3] : 1];
};
const LOOKS = {
  wave: { prop: 'height', read: px, curve: (p) => [there(8, 46, ease)(p)], tol: [0.05] },
  blink: { prop: 'opacity', read: px, curve: (p) => [there(1, 0.25, easeInOut)(p)], tol: [0.003] },
  ring: { prop: 'boxShadow', read: shadow, curve: (p) => [12 * easeOut(p), 0.6 * (1 - easeOut(p))], tol: [0.05, 0.01] },
  ripple: { prop: 'height', read: px, curve: (p) => [there(3, 12, easeInOut)(p)], tol: [0.05] },
};

// Each endless animation of the page, paused and read every 5 ms of one cycle (half a millisecond after each
// 5 ms mark, clear of the boundaries' rounding): its values, name, duration, delay and start time.
const sampleAll = (page) => page.evaluate((prop) => {
  return document.getAnimations().filter((a) => a.effect.getTiming().iterations === Infinity).map((a) => {
    const el = a.effect.target;
    const { duration, delay } = a.effect.getTiming();
    const startTime = a.startTime;
    a.pause();
    const samples = [];
    for (let t = 0; t < duration; t += 5) {
      // t ms into a cycle; a negative delay has the cycle begun that long before the start
      a.currentTime = t + 0.5 + delay + duration * Math.ceil(-delay / duration);
      samples.push(getComputedStyle(el)[prop[a.animationName]]);
    }
    return { name: a.animationName, duration, delay, startTime, samples };
  });
}, Object.fromEntries(Object.entries(LOOKS).map(([k, v]) => [k, v.prop])));

function checkLook(anims, names) {
  assert.deepEqual([...new Set(anims.map((a) => a.name))].sort(), [...names].sort());
  for (const a of anims) {
    const look = LOOKS[a.name];
    assert.equal(Math.abs(Math.round(a.delay) % 100), 0, `${a.name}: its delay ${a.delay} ms is whole tenths`);
    a.samples.forEach((s, i) => {
      const t = i * 5;
      const frame = Math.floor(t / 100) * 100;  // the tenth this instant belongs to
      const want = look.curve(frame / a.duration);
      const got = look.read(s);
      want.forEach((w, k) => assert.ok(Math.abs(got[k] - w) <= look.tol[k],
        `${a.name} ${a.duration} ms, ${t} ms into the cycle: ${s}, the curve at ${frame} ms gives ${w}`));
    });
  }
}

test('record tab: the wave and the recording dot keep their curves and change only on whole tenths', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { start_recording: { folder: '/rec/Call', you_file: '/x/mic.wav', call_audio_file: null, captured_app: null } },
  });
  await settleMicrotasks(page);
  await page.click('#record-btn');
  await page.waitForFunction(() => document.getElementById('hero').classList.contains('recording'));
  const anims = await sampleAll(page);
  assert.equal(anims.filter((a) => a.name === 'wave').length, 20);
  assert.deepEqual(anims.filter((a) => a.name === 'blink').map((a) => a.duration), [1400]);
  checkLook(anims, ['wave', 'blink']);
  assert.equal(new Set(anims.map((a) => a.startTime)).size, 1, 'the wave and the dot start together');
  await page.close();
});

test('dictation pill: the ring and the ripple keep their curves and change only on whole tenths', async () => {
  const page = await openPage(ui.browser, ui.server, '/dictation.html');
  await settleMicrotasks(page);
  checkLook(await sampleAll(page), ['ring']);
  await emit(page, 'dictation-state', { state: 'writing', detail: 'Writing…' });
  const anims = await sampleAll(page);
  assert.equal(anims.length, 16);
  checkLook(anims, ['ripple']);
  await page.close();
});

test('reduced motion: nothing moves while recording or dictating', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { start_recording: { folder: '/rec/Call', you_file: '/x/mic.wav', call_audio_file: null, captured_app: null } },
  });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await settleMicrotasks(page);
  await page.click('#record-btn');
  await page.waitForFunction(() => document.getElementById('hero').classList.contains('recording'));
  assert.deepEqual(await page.evaluate(() => document.getAnimations().map((a) => a.animationName)), []);
  assert.equal(await page.locator('#hero-wave i').first().evaluate((e) => getComputedStyle(e).height), '6px');
  const pill = await openPage(ui.browser, ui.server, '/dictation.html');
  await pill.emulateMedia({ reducedMotion: 'reduce' });
  await emit(pill, 'dictation-state', { state: 'writing', detail: 'Writing…' });
  assert.deepEqual(await pill.evaluate(() => document.getAnimations().map((a) => a.animationName)), []);
  await pill.close();
  await page.close();
});
