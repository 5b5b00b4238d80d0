// The browser build's figures, measured in Debian's headless chromium on
// build/web (make web-bench):
//   - the .wasm's size, gzipped;
//   - the first frame's time after the page's load began, in a new world;
//   - the frame benchmark's walk (bench/walk.krec, 10,000 frames) replayed as
//     the browser paces it, with 4,000 chunk files in the store first: each
//     frame's time (the game's frame and its saves handed to IndexedDB), the
//     frames over 16.7 ms, and what a tree's save adds to its frame.
//
//   node bench/bench_web.js [BUILD_DIR]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const {serve, launch} = require(path.join(__dirname, '..', 'tests', 'browser', 'harness.js'));

const WEB = path.resolve(process.argv[2] || path.join(__dirname, '..', 'build', 'web'));
const WALK = path.join(__dirname, 'walk.krec');
const STORED = 4000;
const CHUNK_FILE_SIZE = 23572;
const BUDGET_MS = 1000 / 60;
function percentile(sorted, p) {
    return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : 0;
}

function row(name, values) {
    const sorted = [...values].sort((a, b) => a - b);
    const over = values.filter((v) => v > BUDGET_MS).length;
    console.log(`  ${name.padEnd(28)} ${percentile(sorted, 0.5).toFixed(3).padStart(8)} ` +
                `${percentile(sorted, 0.99).toFixed(3).padStart(8)} ${(sorted[sorted.length - 1] || 0).toFixed(3).padStart(8)} ` +
                `${String(over).padStart(8)}`);
}

// Chunk files of a world of their own, so that the store holds that many
// entries before the walk begins.
function fill(page, count, size) {
    return page.evaluate(async (n, bytes) => {
        const db = await new Promise((resolve, reject) => {
            const r = indexedDB.open('kestrel', 1);
            r.onupgradeneeded = () => {
                r.result.createObjectStore('files');
                r.result.createObjectStore('worlds');
            };
            r.onsuccess = () => resolve(r.result);
            r.onerror = () => reject(r.error);
        });
        const image = new Uint8Array(bytes);
        for (let i = 0; i < n; i += 500) {
            const tx = db.transaction('files', 'readwrite');
            for (let j = i; j < Math.min(n, i + 500); ++j) tx.objectStore('files').put(image, ['stored', `chunks/${j}_0.chunk`]);
            await new Promise((resolve) => { tx.oncomplete = resolve; });
        }
        db.close();
    }, count, size);
}

async function main() {
    const wasm = fs.readdirSync(WEB).find((n) => n.endsWith('.wasm'));
    const gzipped = zlib.gzipSync(fs.readFileSync(path.join(WEB, wasm)), {level: 9}).length;
    console.log(`wasm: ${wasm}, ${(fs.statSync(path.join(WEB, wasm)).size / 1024).toFixed(0)} KB, ` +
                `${(gzipped / 1024).toFixed(0)} KB gzipped`);
    const server = await serve(WEB, {'walk.krec': WALK});
    const base = `http://127.0.0.1:${server.address().port}/`;
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-bench-'));
    const browser = await launch(profile, 600000);
    try {
        const page = await browser.newPage();
        const firsts = [];
        for (let i = 0; i < 5; ++i) {
            await page.goto(base + `?world=first${i}`);
            await page.waitForFunction(() => window.kestrelPage && window.kestrelPage.firstFrame > 0, {timeout: 60000});
            firsts.push(await page.evaluate(() => window.kestrelPage.firstFrame));
        }
        console.log(`first frame after the page's load began: ${firsts.map((t) => t.toFixed(0)).join(', ')} ms`);
        await page.goto(base + 'notices.html');
        await fill(page, STORED, CHUNK_FILE_SIZE);
        await page.goto(base + '?replay=walk.krec&into=walked');
        await page.waitForFunction(() => window.kestrelPage && window.kestrelPage.ended, {timeout: 600000, polling: 1000});
        const said = await page.evaluate(() => document.getElementById('log').textContent);
        const verdict = /replay: [^\n]*?every hash equal \(\d+\)/.exec(said);
        console.log(verdict ? verdict[0] : 'the replay did not end with every hash equal');
        const frames = (await page.evaluate(() => window.kestrelPage.frames)).slice(1);
        const stored = await page.evaluate(() => new Promise((resolve) => {
            const r = indexedDB.open('kestrel');
            r.onsuccess = () => {
                const count = r.result.transaction('files').objectStore('files').count();
                count.onsuccess = () => resolve(count.result);
            };
        }));
        console.log(`walk: ${frames.length} frames paced by the browser; ${stored} files in the store at its end`);
        console.log(`  ${''.padEnd(28)} ${'median'.padStart(8)} ${'p99'.padStart(8)} ${'max'.padStart(8)} ${'> 16.7'.padStart(8)}`);
        row('frame', frames.map((f) => f[0]));
        const trees = frames.filter((f) => f[2]);
        const others = frames.filter((f) => !f[2] && f[1] === 0);
        row(`frame, ${trees.length} with a tree`, trees.map((f) => f[0]));
        const saving = frames.filter((f) => !f[2] && f[1] > 0);
        row(`frame, ${saving.length} other saving`, saving.map((f) => f[0]));
        row(`frame, ${others.length} with no save`, others.map((f) => f[0]));
        row('a tree\'s save handed over', trees.map((f) => f[1]));
    } finally {
        await browser.close();
        server.close();
        fs.rmSync(profile, {recursive: true, force: true});
    }
}

main().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
});
