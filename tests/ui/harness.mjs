// Shared set-up of the page tests: a local HTTP server for src/ui/pages, Debian Chromium through
// playwright-core, and the stand-in page API with default answers.
import { before, after } from 'node:test';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const pagesDir = path.resolve(here, '../../src/ui/pages');
const depsDir = process.env.PARLAVINE_UI_DEPS || here;
const { chromium } = await import(pathToFileURL(path.join(depsDir, 'node_modules/playwright-core/index.mjs')).href);
const stubSource = fs.readFileSync(path.join(here, 'stub-api.js'), 'utf8');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

export function startServer(root = pagesDir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const file = path.normalize(path.join(root, decodeURIComponent(url.pathname)));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: 'http://127.0.0.1:' + server.address().port, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

const CHROMIUM = '/usr/bin/chromium';

// One browser with a fresh profile; close() removes it.
export async function startBrowser(options = {}) {
  if (!fs.existsSync(CHROMIUM)) throw new Error('Debian Chromium is missing at ' + CHROMIUM + ' (apt-get install chromium)');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pv-ui-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
    viewport: { width: 420, height: 640 },
    locale: 'en-GB',
    timezoneId: 'Europe/Paris',
    ...options,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export const LANGUAGES = [
  { code: 'en', english_name: 'English', native_name: 'English' },
  { code: 'fr', english_name: 'French', native_name: 'Français' },
];

export function storedSettings(over = {}) {
  return {
    save_location: '/home/ana/Desktop/YAVO Parlavine', private_save_location: '', auto_save: true,
    privacy_mode: 'local_llm', auto_detect: true, consent_notice: false, meeting_language: 'auto',
    byok_provider: 'anthropic', byok_model: '', byok_base_url: '', cloud_warning_shown_for: '',
    ats_provider: 'none', dictation_enabled: true, dictation_shortcut: 'Ctrl+Shift+Space',
    dictation_polish: 'basic', dictation_language: '', dictation_quality: 'fast', dictation_vocabulary: '',
    dictation_learn: true, learned_fixes: [['teh', 'the']], dictation_engine: 'local',
    dictation_byok_provider: 'anthropic', dictation_byok_model: 'some-model', ...over,
  };
}

export function defaultAnswers() {
  return {
    calendar_status: null,
    supported_languages: LANGUAGES,
    get_settings: storedSettings(),
    cloud_sync_service: null,
    models_status: { transcription_model_downloaded: true, summary_model_downloaded: true },
    recent_recordings: [],
    current_recording: null,
    zoho_status: false,
    has_byok_key: false,
    has_stt_key: false,
    save_settings: null,
    cancel_shortcut_recording: null,
    record_shortcut: { $pending: true },
    '$shell.updater.check': null,
    '$shell.closeWindow': null,
    '$shell.openUrl': null,
    '$shell.revealItem': null,
    '$shell.restart': null,
  };
}

// Opens a page with the stand-in API. answers override the defaults; clock installs fake timers that stand
// still at that time from the page's first script on: the page's time moves only by page.clock.runFor and
// the like, never with real time, so what a test sees does not depend on how fast the machine is. (They are
// installed a minute early: pausing must not go back in time, and the blank page's clock runs until then.)
// The fake timers belong to the browser context, so pages opened later without a clock have them flow again.
export async function openPage(browser, server, pagePath, { answers = {}, clock = null, storage = null } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.errors = errors;
  if (clock !== null) {
    await page.clock.install({ time: new Date(new Date(clock).getTime() - 60000) });
    await page.clock.pauseAt(clock);
    page.clockPaused = true;
    browser.clockInstalled = true;
  } else if (browser.clockInstalled) {
    await page.clock.resume();
  }
  const config = { answers: { ...defaultAnswers(), ...answers } };
  await page.addInitScript(`window.__PV_CONFIG = ${JSON.stringify(config)};\n${stubSource}`);
  if (storage) {
    await page.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  await page.goto(server.url + pagePath);
  return page;
}

export const calls = (page, name) => page.evaluate((n) => window.__pv.calls.filter((c) => !n || c.name === n), name);
export const shellCalls = (page, name) => page.evaluate((n) => window.__pv.shell.filter((c) => !n || c.name === n), name);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__pv.emit(e, p), [event, payload]);
export const settle = (page, key, value, errorText = null) =>
  page.evaluate(([k, v, t]) => window.__pv.settle(k, v, t), [key, value, errorText]);
export const text = (page, selector) => page.locator(selector).textContent();
export const isHidden = (page, id) => page.evaluate((i) => document.getElementById(i).hidden, id);

// Lets queued promise callbacks and events run; on a page whose clock stands still, the timers due now too.
export const settleMicrotasks = (page) => (page.clockPaused ? page.clock.runFor(0)
  : page.evaluate(() => new Promise((r) => setTimeout(r, 0))));

// One page server and one browser for a test file: started before its tests, closed after them.
export function useBrowser() {
  const ui = { server: null, browser: null };
  before(async () => {
    ui.server = await startServer();
    ui.browser = await startBrowser();
  });
  after(async () => {
    await ui.browser.close();
    await ui.server.close();
  });
  return ui;
}
