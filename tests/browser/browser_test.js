// The browser build's tests, in Debian's headless chromium on build/web,
// served by a static file server of our own on loopback:
//
//   FirstFrameIsTheDesktops         the first frame's world area equals the native game's, pixel for pixel
//   DesktopReplayAndReload          a desktop recording with crossings and trees replays with every hash
//                                   equal; the chunk files in IndexedDB are the desktop replay's, byte for
//                                   byte; reloaded, the world plays from them with its trees still gone
//   PageRecordingReplaysOnTheDesktop  a session played with keys and recorded in the page, ended with its
//                                   button, replays on the desktop with every hash equal
//   FailedSaveKeptAndRetried        the database closed under the page mid-replay: the failed saves are
//                                   warned of, kept and tried again, and the store ends as the desktop's
//   WorldArchiveRoundTrip           a world exported on the desktop, uploaded, played, downloaded and
//                                   imported back keeps every file; an upload of a world the browser
//                                   has already is refused and changes nothing
//   SecondTabRefused                a second tab on the same world is refused, and starts no game
//   KilledBrowserKeepsDurableSaves  the browser's process group killed at random moments after
//                                   collections: every save the page had called durable is there after
//
//   node browser_test.js CASE   (KESTREL_WEB, KESTREL, KESTREL_FIRST_FRAME, KESTREL_SOURCE from ctest)
//
// Exit status 0 passed, 1 failed, 77 skipped (no browser build). Every wait
// is bounded.
'use strict';

const assert = require('assert/strict');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
// Required once a browser build is there: without one the tests skip, and
// need no puppeteer either.
let harness;
const {cutRecording} = require('./recording.js');

const WEB = process.env.KESTREL_WEB;
const SOURCE = process.env.KESTREL_SOURCE;
const WIDTH = 1280;
const HEIGHT = 720;
// The two overlay lines and the frame rate, which differ by design.
const OVERLAY = {width: 700, height: 70};
const REPLAY_FRAMES = 1200;
const WAIT_MS = 120000;
const CHUNK_HEADER = 16;
const TILE_BYTES = 23;
const IS_TREE = 22;

function launch(profile) {
    return harness.launch(profile, WAIT_MS);
}

// A page whose errors are kept.
async function open(browser, url) {
    const page = await browser.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push('pageerror: ' + e.message));
    await page.goto(url);
    return page;
}

// What the page's log says so far, line by line.
function said(page) {
    return page.evaluate(() => [...document.querySelectorAll('#log div')].map((d) => d.textContent));
}

async function until(page, test, what) {
    try {
        await page.waitForFunction(test, {timeout: WAIT_MS, polling: 100});
    } catch (e) {
        const lines = await said(page).catch(() => []);
        throw new Error(`waited in vain for ${what}; the page said:\n${[...page.errors, ...lines].join('\n')}`);
    }
}

// The canvas as shown, as RGBA.
async function canvasPixels(page) {
    const box = await (await page.$('#canvas')).boundingBox();
    const png = await page.screenshot({clip: {x: box.x, y: box.y, width: WIDTH, height: HEIGHT}, encoding: 'base64'});
    return Buffer.from(await page.evaluate(async (data) => {
        const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + data)).blob());
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d');
        context.drawImage(bitmap, 0, 0);
        return Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data);
    }, png));
}

function readPpm(file) {
    const bytes = fs.readFileSync(file);
    const header = bytes.subarray(0, 20).toString('latin1').split(/\s+/);
    assert.equal(header[0], 'P6');
    const [width, height] = [Number(header[1]), Number(header[2])];
    return {width, height, rgb: bytes.subarray(bytes.length - width * height * 3)};
}

const temporaries = [];

function temporary(name) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), `kestrel-${name}-`));
    temporaries.push(dir);
    return dir;
}

process.on('exit', () => {
    for (const dir of temporaries) fs.rmSync(dir, {recursive: true, force: true});
});

// Every file of a world in the page's store, by name.
function storedWorld(page, world) {
    return page.evaluate(async (name) => {
        const db = await new Promise((resolve, reject) => {
            const r = indexedDB.open('kestrel');
            r.onsuccess = () => resolve(r.result);
            r.onerror = () => reject(r.error);
        });
        const store = db.transaction('files').objectStore('files');
        const range = IDBKeyRange.bound([name], [name, []]);
        const get = (r) => new Promise((resolve) => { r.onsuccess = () => resolve(r.result); });
        const [keys, values] = await Promise.all([get(store.getAllKeys(range)), get(store.getAll(range))]);
        db.close();
        const files = {};
        keys.forEach((key, i) => {
            files[key[1]] = typeof values[i] === 'string' ? values[i] : Array.from(values[i]);
        });
        return files;
    }, world);
}

function desktopReplay(recording) {
    const dir = temporary('desktop');
    fs.writeFileSync(path.join(dir, 'walk.krec'), recording);
    const out = childProcess.execFileSync(process.env.KESTREL,
        ['--replay', 'walk.krec', '--headless', '--into', 'replayed', '--data', 'data'],
        {cwd: dir, timeout: WAIT_MS, encoding: 'utf8'});
    assert.match(out, /every hash equal/);
    const chunks = path.join(dir, 'replayed', 'chunks');
    const files = {};
    for (const name of fs.readdirSync(chunks)) files['chunks/' + name] = fs.readFileSync(path.join(chunks, name));
    return {files, collected: [...out.matchAll(/Collected Tree from Vec2i\{x = (-?\d+), y = (-?\d+)\}/g)]};
}

function cutWalk() {
    return cutRecording(fs.readFileSync(path.join(SOURCE, 'bench', 'walk.krec')), REPLAY_FRAMES).bytes;
}

function floorDiv(a, b) {
    return Math.floor(a / b);
}

// Whether the chunk file's tile at grid (x, y) is a tree.
function isTree(chunk, x, y) {
    const lx = x - floorDiv(x, 32) * 32;
    const ly = y - floorDiv(y, 32) * 32;
    return chunk[CHUNK_HEADER + (lx * 32 + ly) * TILE_BYTES + IS_TREE] !== 0;
}

function chunkName(x, y) {
    return `chunks/${floorDiv(x, 32)}_${floorDiv(y, 32)}.chunk`;
}

// The world's chunk files in the store are the desktop replay's, byte for byte.
async function assertStoredAsDesktop(page, world, desktop) {
    const stored = await storedWorld(page, world);
    const storedChunks = Object.keys(stored).filter((n) => n.startsWith('chunks/')).sort();
    assert.deepEqual(storedChunks, Object.keys(desktop.files).sort());
    for (const name of storedChunks) {
        assert.ok(Buffer.from(stored[name]).equals(desktop.files[name]), `${name} differs from the desktop's`);
    }
}

async function replayed(page) {
    await until(page, () => window.kestrelPage && window.kestrelPage.ended, 'the replay to end');
    const lines = await said(page);
    assert.ok(lines.some((l) => /^replay: .*every hash equal/.test(l)), lines.join('\n'));
    await until(page, () => window.kestrelPage.store.waiting.size === 0, 'every save to be durable');
}

const cases = {
    async FirstFrameIsTheDesktops(base) {
        const dir = temporary('native');
        fs.mkdirSync(path.join(dir, 'assets'));
        fs.copyFileSync(path.join(SOURCE, 'assets', 'tiles.png'), path.join(dir, 'assets', 'tiles.png'));
        // The world is first drawn in frame 1 (frame 0 loads the player's chunk
        // after drawing), and stays as it is without input.
        // In a real window (Xvfb's, drawn by Mesa) so that its renderer is a GPU
        // one, as the browser's WebGL is: SDL's software renderer rounds its
        // tints otherwise.
        childProcess.execFileSync('xvfb-run', ['-a', '-s', `-screen 0 ${WIDTH}x${HEIGHT}x24`,
                                               process.env.KESTREL_FIRST_FRAME, 'first.ppm', '1'],
                                  {cwd: dir, timeout: WAIT_MS, env: {...process.env, SDL_VIDEODRIVER: 'x11'}});
        const native = readPpm(path.join(dir, 'first.ppm'));
        assert.deepEqual([native.width, native.height], [WIDTH, HEIGHT]);
        const browser = await launch(temporary('profile'));
        try {
            const page = await open(browser, base);
            await until(page, () => window.kestrelPage && window.kestrelPage.firstFrame > 0, 'the first frame');
            const shown = await canvasPixels(page);
            let differing = 0;
            let first = null;
            for (let y = 0; y < HEIGHT; ++y) {
                for (let x = 0; x < WIDTH; ++x) {
                    if (x < OVERLAY.width && y < OVERLAY.height) continue;
                    const n = (y * WIDTH + x) * 3;
                    const b = (y * WIDTH + x) * 4;
                    if (native.rgb[n] !== shown[b] || native.rgb[n + 1] !== shown[b + 1] || native.rgb[n + 2] !== shown[b + 2]) {
                        ++differing;
                        first = first || `(${x}, ${y}): native ${native.rgb.subarray(n, n + 3).join(',')}, ` +
                                         `browser ${shown.subarray(b, b + 3).join(',')}`;
                    }
                }
            }
            assert.equal(differing, 0, `${differing} pixels of the world area differ, the first at ${first}`);
        } finally {
            await browser.close();
        }
    },

    async DesktopReplayAndReload(base) {
        const desktop = desktopReplay(cutWalk());
        assert.ok(desktop.collected.length > 0, 'the walk collects trees');
        const browser = await launch(temporary('profile'));
        try {
            const page = await open(browser, base + '?replay=walk.krec&into=walked');
            await replayed(page);
            await assertStoredAsDesktop(page, 'walked', desktop);
            // Played again from the store, the world has its trees gone.
            await page.goto(base + '?world=walked');
            await until(page, () => window.kestrelPage && window.kestrelPage.firstFrame > 0, 'the reloaded first frame');
            for (const [, x, y] of desktop.collected) {
                const loaded = await page.evaluate((file) => Array.from(window.kestrelPage.module.FS.readFile(file)),
                                                   '/data/worlds/walked/' + chunkName(+x, +y));
                assert.ok(!isTree(loaded, +x, +y), `the tree at (${x}, ${y}) is back after the reload`);
            }
        } finally {
            await browser.close();
        }
    },

    async PageRecordingReplaysOnTheDesktop(base) {
        const browser = await launch(temporary('profile'));
        let recording;
        try {
            const page = await open(browser, base + '?world=recorded&record=1');
            await until(page, () => window.kestrelPage && window.kestrelPage.firstFrame > 0, 'the first frame');
            // Held long enough to cross chunk borders, then an act each way.
            for (const key of ['d', 's', 'a', 'w', 'd']) {
                await page.keyboard.down(key);
                await new Promise((resolve) => setTimeout(resolve, 700));
                await page.keyboard.up(key);
            }
            for (const key of ['ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown']) await page.keyboard.press(key);
            await page.click('#stop');
            await until(page, () => window.kestrelPage.ended, 'the game to end');
            recording = Buffer.from(await page.evaluate(
                () => Array.from(window.kestrelPage.module.FS.readFile('/session.krec'))));
        } finally {
            await browser.close();
        }
        const dir = temporary('desktop');
        fs.writeFileSync(path.join(dir, 'session.krec'), recording);
        const out = childProcess.execFileSync(process.env.KESTREL, ['--replay', 'session.krec', '--headless', '--data', 'data'],
                                              {cwd: dir, timeout: WAIT_MS, encoding: 'utf8'});
        assert.match(out, /^replay: \d+ frames, every hash equal/m);
    },

    async FailedSaveKeptAndRetried(base) {
        const desktop = desktopReplay(cutWalk());
        const browser = await launch(temporary('profile'));
        try {
            const page = await open(browser, base + '?replay=walk.krec&into=closed');
            await until(page, () => /Collected Tree/.test(document.getElementById('log').textContent), 'a collection');
            await page.evaluate(() => window.kestrelPage.store.db.close());
            await until(page, () => /warning: cannot save closed\//.test(document.getElementById('log').textContent),
                        'a failed save to be warned of');
            await replayed(page);
            await assertStoredAsDesktop(page, 'closed', desktop);
        } finally {
            await browser.close();
        }
    },

    async WorldArchiveRoundTrip(base) {
        const dir = temporary('archive');
        const run = (args) => childProcess.execFileSync(process.env.KESTREL, [...args, '--data', 'data'],
                                                       {cwd: dir, timeout: WAIT_MS, encoding: 'utf8'});
        fs.writeFileSync(path.join(dir, 'walk.krec'), cutWalk());
        fs.mkdirSync(path.join(dir, 'data', 'worlds'), {recursive: true});
        run(['--replay', 'walk.krec', '--headless', '--into', 'data/worlds/carried']);
        run(['--export-world', 'carried', 'carried.tar']);
        const browser = await launch(temporary('profile'));
        try {
            const page = await open(browser, base + '?world=elsewhere');
            await until(page, () => window.kestrelPage && window.kestrelPage.module, 'the page');
            const upload = await page.$('#upload');
            await upload.uploadFile(path.join(dir, 'carried.tar'));
            await until(page, () => /saved the uploaded world carried/.test(document.getElementById('log').textContent),
                        'the upload');
            const uploaded = await storedWorld(page, 'carried');
            // Uploaded again, it is refused, and the store keeps what it had.
            await upload.uploadFile(path.join(dir, 'carried.tar'));
            await until(page, () => /carried.*(exists|already)/.test(document.getElementById('log').textContent),
                        'the second upload to be refused');
            assert.deepEqual(await storedWorld(page, 'carried'), uploaded);
            // Played, and downloaded as an archive the desktop imports.
            await page.goto(base + '?world=carried');
            await until(page, () => window.kestrelPage && window.kestrelPage.firstFrame > 0, 'the uploaded world to play');
            const archive = await page.evaluate(async () => {
                const got = new Promise((resolve) => { window.download = (bytes) => resolve(Array.from(bytes)); });
                document.getElementById('download').click();
                return Promise.race([got, new Promise((resolve) => setTimeout(() => resolve(null), 10000))]);
            });
            assert.ok(archive, (await said(page)).join('\n'));
            fs.writeFileSync(path.join(dir, 'back.tar'), Buffer.from(archive));
            run(['--import-world', 'back.tar', 'back']);
            const chunks = path.join(dir, 'data', 'worlds', 'carried', 'chunks');
            const stored = await storedWorld(page, 'carried');
            for (const name of fs.readdirSync(chunks)) {
                const desktop = fs.readFileSync(path.join(chunks, name));
                assert.ok(Buffer.from(stored['chunks/' + name]).equals(desktop), `${name} changed in the upload`);
                const back = fs.readFileSync(path.join(dir, 'data', 'worlds', 'back', 'chunks', name));
                assert.ok(back.equals(Buffer.from(stored['chunks/' + name])), `${name} changed in the download`);
            }
        } finally {
            await browser.close();
        }
    },

    async SecondTabRefused(base) {
        const browser = await launch(temporary('profile'));
        try {
            const first = await open(browser, base + '?world=shared');
            await until(first, () => window.kestrelPage && window.kestrelPage.firstFrame > 0, 'the first tab to play');
            const second = await open(browser, base + '?world=shared');
            await until(second, () => window.kestrelPage && window.kestrelPage.refused, 'the second tab to be refused');
            assert.ok((await said(second)).some((l) => /open in another tab/.test(l)));
            assert.equal(await second.evaluate(() => window.kestrelPage.module), null, 'the second tab started a game');
            // Another world in a second tab plays.
            const other = await open(browser, base + '?world=another');
            await until(other, () => window.kestrelPage && window.kestrelPage.firstFrame > 0, 'another world to play');
        } finally {
            await browser.close();
        }
    },

    async KilledBrowserKeepsDurableSaves(base) {
        const profile = temporary('profile');
        for (let round = 0; round < 3; ++round) {
            const world = `killed${round}`;
            const browser = await launch(profile);
            const page = await open(browser, base + `?replay=walk.krec&into=${world}`);
            await until(page, () => /Collected Tree/.test(document.getElementById('log').textContent), 'a collection');
            const delay = Math.random() * 8000;
            await new Promise((resolve) => setTimeout(resolve, delay));
            const lines = await said(page);
            process.kill(-browser.process().pid, 'SIGKILL');
            await new Promise((resolve) => browser.process().once('exit', resolve));
            // What each durable save held: the collections said before it.
            const durable = [];
            const collected = [];
            for (const line of lines) {
                const tree = /Collected Tree from Vec2i\{x = (-?\d+), y = (-?\d+)\}/.exec(line);
                if (tree) collected.push([+tree[1], +tree[2]]);
                const saved = new RegExp(`^saved ${world}/(chunks/.*) \\(durable\\)$`).exec(line);
                if (saved) durable.push(...collected.filter(([x, y]) => chunkName(x, y) === saved[1]));
            }
            const again = await launch(profile);
            try {
                const reloaded = await open(again, base + `?world=${world}`);
                await until(reloaded, () => window.kestrelPage && window.kestrelPage.firstFrame > 0, 'the reload');
                const stored = await storedWorld(reloaded, world);
                for (const [x, y] of durable) {
                    assert.ok(stored[chunkName(x, y)], `round ${round}: ${chunkName(x, y)} was said durable, and is gone`);
                    assert.ok(!isTree(stored[chunkName(x, y)], x, y), `round ${round}: the tree at (${x}, ${y}) is back`);
                }
                const kept = new Set(durable.map(String)).size;
                console.log(`round ${round}: killed ${Math.round(delay)} ms after the first collection, ` +
                            `${collected.length} collections, ${kept} of them said durable and found so`);
            } finally {
                await again.close();
            }
        }
    },
};

async function main() {
    const name = process.argv[2];
    if (!cases[name]) {
        console.error(`usage: browser_test.js ${Object.keys(cases).join('|')}`);
        return 2;
    }
    if (!WEB || !fs.existsSync(path.join(WEB, 'index.html'))) {
        console.log('no browser build (make web): skipped');
        return 77;
    }
    harness = require('./harness.js');
    const help = childProcess.execFileSync(process.env.KESTREL, ['--help'], {encoding: 'utf8'});
    if (name === 'WorldArchiveRoundTrip' && !help.includes('--export-world')) {
        console.log('no world archives in this build: skipped');
        return 77;
    }
    const server = await harness.serve(WEB, {'walk.krec': writeTemporary('walk.krec', cutWalk())});
    try {
        await cases[name](`http://127.0.0.1:${server.address().port}/`);
        return 0;
    } finally {
        server.close();
    }
}

function writeTemporary(name, bytes) {
    const file = path.join(temporary('serve'), name);
    fs.writeFileSync(file, bytes);
    return file;
}

main().then((status) => process.exit(status), (error) => {
    console.error(error.stack || String(error));
    process.exit(1);
});
