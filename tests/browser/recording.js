// A desktop recording cut after its first frames, at a record's end: the
// game takes a cut-short recording and replays its whole frames.
'use strict';

const RECORD_SIZES = {1: 4, 2: 11, 3: 9, 4: 9};

function bodyStart(bytes) {
    let at = 8 + 4 + 8;
    at += 1 + bytes[at];  // world name
    at += 8 + 4 + 4;      // seed, width, height
    const files = bytes.readUInt32LE(at);
    at += 4;
    for (let i = 0; i < files; ++i) at += 1 + bytes[at] + 8 + 8;
    return at;
}

// The recording's first records holding at least `frames` frames, with the
// hash that follows them when there is one.
function cutRecording(bytes, frames) {
    let at = bodyStart(bytes);
    let played = 0;
    while (at < bytes.length && played < frames) {
        const tag = bytes[at];
        if (tag === 1) played += bytes[at + 3];
        if (tag === 2) played += 1;
        at += RECORD_SIZES[tag];
    }
    if (bytes[at] === 3) at += RECORD_SIZES[3];
    return {bytes: bytes.subarray(0, at), frames: played};
}

module.exports = {cutRecording};
