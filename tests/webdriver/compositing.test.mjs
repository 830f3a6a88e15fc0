// The shell's compositing choice on the test display, which renders GL in software (Mesa's llvmpipe): the
// program started as a user on that display would start it, without the test services' rendering switches.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, waitFor } from './webdriver.mjs';

const PROBE = process.env.PARLAVINE_PROBE;

async function startupOutput(changes) {
  const env = { ...process.env };
  delete env.LIBGL_ALWAYS_SOFTWARE;
  delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  Object.assign(env, changes);
  const s = await startSession(PROBE, { env, captureOutput: true });
  try {
    await waitFor('the page', () => s.execute('return document.readyState === "complete";'));
    assert.deepEqual(await s.invoke('ping'), { ok: { label: 'main', pong: true } }, 'the page answers');
    return s.output();
  } finally {
    await s.close();
  }
}

test('on a software renderer the shell turns compositing off', async () => {
  assert.match(await startupOutput({}), /^shell: software GL: compositing off$/m);
  assert.match(await startupOutput({ GALLIUM_DRIVER: 'llvmpipe' }), /^shell: software GL: compositing off$/m);
});

test("the user's WEBKIT_DISABLE_COMPOSITING_MODE is left to WebKit", async () => {
  assert.doesNotMatch(await startupOutput({ WEBKIT_DISABLE_COMPOSITING_MODE: '0' }), /compositing off/);
});
