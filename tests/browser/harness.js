// What the browser tests and bench/bench_web.js share: the build served as
// any static web server serves it, on loopback, and Debian's chromium
// launched headless on a profile of its own.
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png'};

// The folder web, and the files of extra (name -> path) beside it.
function serve(web, extra) {
    const server = http.createServer((req, res) => {
        const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
        const file = extra[name] || path.join(web, path.normalize(name));
        if (!extra[name] && !file.startsWith(web + path.sep)) return res.writeHead(403).end();
        fs.readFile(file, (error, data) => {
            if (error) return res.writeHead(404).end();
            res.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
            res.end(data);
        });
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function launch(profile, timeoutMs) {
    const args = ['--enable-unsafe-swiftshader', `--user-data-dir=${profile}`, '--no-first-run'];
    // Chromium's sandbox cannot run as root.
    if (process.getuid() === 0) args.push('--no-sandbox');
    return puppeteer.launch({executablePath: '/usr/bin/chromium', headless: true, args, pipe: true,
                             defaultViewport: {width: 1800, height: 900}, protocolTimeout: timeoutMs});
}

module.exports = {serve, launch};
