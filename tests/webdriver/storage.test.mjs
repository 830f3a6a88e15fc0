// Pages keep localStorage across launches (the main page remembers its tab there).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, sleep } from './webdriver.mjs';

test('localStorage of the program scheme survives a new launch', async () => {
  assert.ok(process.env.PARLAVINE_PROBE && process.env.DISPLAY, 'run under scripts/test-env.sh');
  let s = await startSession(process.env.PARLAVINE_PROBE);
  try {
    await s.execute('localStorage.setItem("yavo-tab", "settings");');
  } finally {
    await s.close();
  }
  await sleep(500);
  s = await startSession(process.env.PARLAVINE_PROBE);
  try {
    assert.equal(await s.execute('return localStorage.getItem("yavo-tab");'), 'settings');
  } finally {
    await s.close();
  }
});
