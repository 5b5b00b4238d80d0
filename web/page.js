// The page around the game: its store in IndexedDB, the one-tab lock, the
// worlds panel, and the start of the game with the command line the
// address asks for (?world=NAME&seed=N, ?replay=URL[&into=NAME], ?record=1).
// "end the game" ends it as SIGTERM does on the desktop; a recorded session
// is then offered as session.krec.
'use strict';

const DATABASE = 'kestrel';
const FILES = 'files';    // [world, name] -> a chunk file's bytes, or world.txt / player.txt as text
const WORLDS = 'worlds';  // world -> {changed}: the time of its last save
const WORLDS_DIR = '/data/worlds/';
const DEFAULT_WORLD = 'test_world';
const RETRY_MS = 1000;
const SIGTERM = 15;

const logBox = document.getElementById('log');

// Lines are shown after the frame that said them: laying out the log inside
// a frame would cost it milliseconds.
const unshown = [];

function log(line, kind) {
    if (unshown.push([line, kind]) === 1) setTimeout(showLog, 0);
}

function showLog() {
    for (const [line, kind] of unshown.splice(0)) {
        const entry = document.createElement('div');
        entry.textContent = line;
        if (kind) entry.className = kind;
        logBox.appendChild(entry);
    }
    logBox.scrollTop = logBox.scrollHeight;
}

function request(r) {
    return new Promise((resolve, reject) => {
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
    });
}

function openDatabase() {
    const opening = indexedDB.open(DATABASE, 1);
    opening.onupgradeneeded = () => {
        opening.result.createObjectStore(FILES);
        opening.result.createObjectStore(WORLDS);
    };
    return request(opening);
}

// Where a world's file lies in the store, or null for a file that is no
// part of a world as the desktop keeps it (temporaries, files kept aside).
function storeKey(path) {
    const full = (path.startsWith('/') ? path : '/' + path).replace(/\/+/g, '/');
    if (!full.startsWith(WORLDS_DIR)) return null;
    const rest = full.slice(WORLDS_DIR.length);
    const slash = rest.indexOf('/');
    if (slash <= 0) return null;
    const name = rest.slice(slash + 1);
    const kept = name === 'world.txt' || name === 'player.txt' || /^chunks\/-?\d+_-?\d+\.chunk$/.test(name);
    return kept ? [rest.slice(0, slash), name] : null;
}

// Each file the game saves goes to IndexedDB with a put of its own, in one
// transaction for all the saves of a frame, committed as the frame ends; a
// save is durable once that completes, and the log says so. A failed one is
// warned of once, kept and tried again until it goes through or a newer
// save of the same file replaces it.
class Store {
    constructor(db, fs) {
        this.db = db;
        this.fs = fs;
        this.waiting = new Map();  // 'world/name' -> the newest save not yet durable
        this.frame = [];           // the saves of the frame under way
        this.spent = 0;            // milliseconds of the frame spent handing saves over
    }

    put(path) {
        const began = performance.now();
        const key = storeKey(path);
        if (!key) return;
        const text = key[1].endsWith('.txt');
        const save = {key, data: this.fs.readFile(path, text ? {encoding: 'utf8'} : {}), warned: false};
        this.waiting.set(key.join('/'), save);
        // The frame's end commits them (a microtask, where no frame runs).
        if (this.frame.push(save) === 1) queueMicrotask(() => this.commit());
        this.spent += performance.now() - began;
    }

    commit() {
        const began = performance.now();
        if (this.frame.length > 0) this.write(this.frame.splice(0));
        this.spent += performance.now() - began;
    }

    remove(path) {
        const key = storeKey(path);
        if (!key) return;
        this.waiting.delete(key.join('/'));
        this.db.transaction(FILES, 'readwrite').objectStore(FILES).delete(key);
    }

    write(saves) {
        // Those a newer save has taken the place of are left out.
        saves = saves.filter((save) => this.waiting.get(save.key.join('/')) === save);
        if (saves.length === 0) return;
        let tx;
        try {
            tx = this.db.transaction([FILES, WORLDS], 'readwrite', {durability: 'strict'});
            const changed = new Date().toISOString();
            for (const save of saves) {
                tx.objectStore(FILES).put(save.data, save.key);
                tx.objectStore(WORLDS).put({changed}, save.key[0]);
            }
        } catch (e) {
            return saves.forEach((save) => this.failed(save, e));
        }
        tx.oncomplete = () => {
            for (const save of saves) {
                const name = save.key.join('/');
                if (this.waiting.get(name) !== save) continue;
                this.waiting.delete(name);
                log(`saved ${name} (durable)`, 'saved');
            }
        };
        tx.onabort = () => saves.forEach((save) => this.failed(save, tx.error));
    }

    failed(save, error) {
        const name = save.key.join('/');
        if (this.waiting.get(name) !== save) return;
        if (!save.warned) log(`warning: cannot save ${name}: ${error}; kept, and tried again`, 'warning');
        save.warned = true;
        // A database closed under the page is opened again first.
        const closed = error && error.name === 'InvalidStateError';
        setTimeout(() => (closed ? this.reopen() : Promise.resolve()).then(() => this.write([save])), RETRY_MS);
    }

    reopen() {
        if (!this.reopening) {
            this.reopening = openDatabase().then((db) => { this.db = db; }, () => {}).finally(() => {
                this.reopening = null;
            });
        }
        return this.reopening;
    }
}

// A world's files from the store into the game's memory file system, before
// its first frame, so that every read of the game stays synchronous.
async function loadWorld(db, fs, world) {
    const tx = db.transaction(FILES, 'readonly');
    const range = IDBKeyRange.bound([world], [world, []]);
    const [keys, values] = await Promise.all([request(tx.objectStore(FILES).getAllKeys(range)),
                                              request(tx.objectStore(FILES).getAll(range))]);
    if (keys.length === 0) return 0;
    fs.mkdirTree(WORLDS_DIR + world + '/chunks');
    keys.forEach((key, i) => fs.writeFile(WORLDS_DIR + world + '/' + key[1], values[i]));
    return keys.length;
}

async function listWorlds(db) {
    const tx = db.transaction([FILES, WORLDS], 'readonly');
    const [keys, names, changes] = await Promise.all([request(tx.objectStore(FILES).getAllKeys()),
                                                      request(tx.objectStore(WORLDS).getAllKeys()),
                                                      request(tx.objectStore(WORLDS).getAll())]);
    const worlds = new Map(names.map((name, i) => [name, {name, seed: '', chunks: 0, changed: changes[i].changed}]));
    const records = [];
    for (const [world, name] of keys) {
        const w = worlds.get(world) || {name: world, seed: '', chunks: 0, changed: ''};
        worlds.set(world, w);
        if (name.startsWith('chunks/')) ++w.chunks;
        if (name === 'world.txt') records.push(w);
    }
    for (const w of records) {
        const text = await request(db.transaction(FILES).objectStore(FILES).get([w.name, 'world.txt']));
        const seed = /^seed\s*[:=]?\s*(-?\d+)/m.exec(text);
        w.seed = seed ? seed[1] : '?';
    }
    return [...worlds.values()].sort((a, b) => a.name.localeCompare(b.name));
}

function showWorlds(worlds, playing) {
    const body = document.querySelector('#worlds tbody');
    body.replaceChildren();
    for (const w of worlds) {
        const row = body.insertRow();
        const link = document.createElement('a');
        link.href = '?world=' + encodeURIComponent(w.name);
        link.textContent = w.name;
        row.insertCell().appendChild(link);
        for (const text of [w.seed, String(w.chunks), w.changed || '-']) row.insertCell().textContent = text;
        if (w.name === playing) row.className = 'playing';
    }
}

function download(bytes, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes]));
    link.download = name;
    link.click();
}

// What the address asks the game for, as the desktop's command line; the
// game itself checks the name and the seed, by the desktop's rules.
function commandLine(params, replayWorld) {
    if (params.has('replay')) {
        const into = params.get('into') || 'replay-' + Date.now();
        return {world: into, source: replayWorld, args: ['--replay', '/replay.krec', '--into', 'data/worlds/' + into]};
    }
    const world = params.get('world') || DEFAULT_WORLD;
    const args = params.has('world') ? ['--world', world] : [];
    if (params.get('seed')) args.push('--seed', params.get('seed'));
    if (params.has('record')) args.push('--record', '/session.krec');
    return {world, source: null, args};
}

// The world a recording began in: its header names it, after the magic,
// the format and the generator.
function recordedWorld(bytes) {
    const length = bytes[20];
    return new TextDecoder().decode(bytes.subarray(21, 21 + length));
}

async function askPersistence() {
    if (!navigator.storage || !navigator.storage.persist) return;
    if (await navigator.storage.persisted()) return;
    const granted = await navigator.storage.persist();
    if (!granted) {
        log('The browser refused to keep this site\'s storage for good: it may clear the worlds when space runs ' +
            'short. Download a world to keep a copy.', 'warning');
    }
}

async function start() {
    const params = new URLSearchParams(location.search);
    const page = {started: performance.now(), firstFrame: 0, ended: false, store: null, module: null};
    window.kestrelPage = page;
    const db = await openDatabase();
    let recording = null;
    let replayWorld = null;
    if (params.has('replay')) {
        const response = await fetch(params.get('replay'));
        if (!response.ok) return log(`cannot fetch the recording ${params.get('replay')}: ${response.status}`, 'warning');
        recording = new Uint8Array(await response.arrayBuffer());
        replayWorld = recordedWorld(recording);
    }
    const command = commandLine(params, replayWorld);
    document.getElementById('world-name').textContent = command.world;
    showWorlds(await listWorlds(db), command.world);
    if (!navigator.locks) return log('This browser has no Web Locks, so the world cannot be kept to one tab.', 'warning');
    navigator.locks.request('kestrel-world/' + command.world, {ifAvailable: true}, async (lock) => {
        if (!lock) {
            page.refused = true;
            log(`The world ${command.world} is open in another tab of this browser; close it there to play it here.`,
                'refused');
            return;
        }
        await play(db, page, command, recording);
        return new Promise(() => {});  // held for as long as the page lives
    });
    askPersistence();
}

async function play(db, page, command, recording) {
    const canvas = document.getElementById('canvas');
    // Each frame's time, with the part of it its saves took and whether it
    // collected a tree: [ms, save ms, tree], for bench/bench_web.js.
    let frameBegan = 0;
    let tree = false;
    page.frames = [];
    const module = {
        canvas,
        print: (line) => {
            tree = tree || line.startsWith('Collected Tree');
            log(line);
        },
        preMainLoop: () => {
            frameBegan = performance.now();
            page.store.spent = 0;
            tree = false;
        },
        postMainLoop: () => {
            page.store.commit();
            page.frames.push([performance.now() - frameBegan, page.store.spent, tree]);
        },
        printErr: (line) => log(line, line.startsWith('warning') ? 'warning' : 'error'),
        kestrelPageId: crypto.randomUUID(),
        kestrelEnded: () => ended(page, module),
        preRun: [() => { module.ENV.SDL_VIDEODRIVER = 'emscripten'; }],
    };
    const [atlas] = await Promise.all([fetch('assets/tiles.png').then((r) => r.arrayBuffer()), Kestrel(module)]);
    page.module = module;
    module.FS.mkdirTree('/assets');
    module.FS.writeFile('/assets/tiles.png', new Uint8Array(atlas));
    page.store = module.kestrelStore = new Store(db, module.FS);
    if (recording) {
        module.FS.writeFile('/replay.krec', recording);
        module.FS.mkdirTree(WORLDS_DIR);  // --into makes its folder there
        log(`replaying into the world ${command.world}`);
        await loadWorld(db, module.FS, command.source);
    } else {
        const files = await loadWorld(db, module.FS, command.world);
        log(files ? `${command.world}: ${files} files loaded from this browser` : `${command.world}: a new world`);
    }
    // The first frame is the one presented after callMain's first tick.
    requestAnimationFrame(() => requestAnimationFrame(() => { page.firstFrame = performance.now(); }));
    module.callMain(command.args);
    document.getElementById('stop').onclick = () => module._raise(SIGTERM);
    document.getElementById('download').onclick = () => downloadWorld(db, command.world, page.store);
    document.getElementById('upload').onchange = (event) => {
        const file = event.target.files[0];
        event.target.value = '';  // so that the same file chosen again is uploaded again
        uploadWorld(db, file);
    };
}

function ended(page, module) {
    page.ended = true;
    log('The game has ended.');
    try {
        const bytes = module.FS.readFile('/session.krec');
        download(bytes, 'session.krec');
        log('The session\'s recording is offered as session.krec.');
    } catch (e) {
        // Nothing was recorded.
    }
}

// The desktop's own --export-world and --import-world, run in an instance
// of the game of their own, on the world's files as the store holds them:
// the archive is made and checked by the same code as on the desktop.
async function runCommand(args, files) {
    const lines = [];
    const module = {
        print: (line) => lines.push(line),
        printErr: (line) => lines.push(line),
        kestrelPageId: crypto.randomUUID(),
        kestrelStore: {put: () => {}, remove: () => {}},  // its files are the page's to store
    };
    await Kestrel(module);
    await files(module.FS);
    let status;
    try {
        status = module.callMain(args);
    } catch (e) {
        status = e.status === undefined ? 1 : e.status;
    }
    for (const line of lines) log(line, status === 0 ? '' : 'warning');
    return {status, fs: module.FS};
}

async function downloadWorld(db, world, store) {
    while (store && store.waiting.size > 0) await new Promise((resolve) => setTimeout(resolve, 100));
    const done = await runCommand(['--export-world', world, '/tmp/world.tar'], (fs) => {
        fs.mkdirTree(WORLDS_DIR);
        return loadWorld(db, fs, world);
    });
    if (done.status === 0) download(done.fs.readFile('/tmp/world.tar'), world + '.tar');
}

// The new world the import makes, put into the store whole in one
// transaction; a world of that name in this browser already is refused by
// the import itself, which finds its folder.
async function uploadWorld(db, file) {
    const known = (await listWorlds(db)).map((w) => w.name);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const done = await runCommand(['--import-world', '/tmp/upload.tar'], (fs) => {
        fs.writeFile('/tmp/upload.tar', bytes);
        for (const name of known) fs.mkdirTree(WORLDS_DIR + name);
    });
    if (done.status !== 0) return;
    const world = done.fs.readdir(WORLDS_DIR).find((n) => !n.startsWith('.') && !known.includes(n));
    const dir = WORLDS_DIR + world + '/';
    const names = ['world.txt', ...done.fs.readdir(dir + 'chunks').filter((n) => n.endsWith('.chunk')).map((n) => 'chunks/' + n)];
    const tx = db.transaction([FILES, WORLDS], 'readwrite', {durability: 'strict'});
    for (const name of names) {
        const data = done.fs.readFile(dir + name, name.endsWith('.txt') ? {encoding: 'utf8'} : {});
        tx.objectStore(FILES).put(data, [world, name]);
    }
    tx.objectStore(WORLDS).put({changed: new Date().toISOString()}, world);
    await new Promise((resolve, reject) => {
        tx.oncomplete = resolve;
        tx.onabort = () => reject(tx.error);
    });
    log(`saved the uploaded world ${world}, ${names.length - 1} chunk files (durable)`, 'saved');
    showWorlds(await listWorlds(db), null);
}

document.getElementById('new-world').onsubmit = (event) => {
    event.preventDefault();
    const form = event.target;
    const query = new URLSearchParams({world: form.elements.name.value});
    if (form.elements.seed.value) query.set('seed', form.elements.seed.value);
    location.search = query.toString();
};

start().catch((e) => log('The page failed: ' + e, 'error'));
