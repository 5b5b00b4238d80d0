// A PMTiles archive against a folder export of the same region, read by the
// npm package pmtiles as any site would read it, through a source of byte
// ranges: every tile of the folder must be in the archive, byte for byte.
//   node pmtiles_check.cjs PACKAGE_DIR FILE.pmtiles FOLDER
// Prints "tiles N wrong W addressed A leaves yes|no"; exit status 0 when all match.
"use strict";
const fs = require("fs");
const path = require("path");
const { PMTiles } = require(process.argv[2]);
const [file, folder] = process.argv.slice(3);

const fd = fs.openSync(file, "r");
const source = {
    getKey: () => file,
    getBytes: async (offset, length) => {
        const buffer = Buffer.alloc(length);
        const n = fs.readSync(fd, buffer, 0, length, offset);
        return { data: buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + n) };
    },
};

async function main() {
    const archive = new PMTiles(source);
    const header = await archive.getHeader();
    const place = (await archive.getMetadata()).kestrel;
    let count = 0;
    let wrong = 0;
    const tiles = path.join(folder, "tiles");
    for (const zoom of fs.readdirSync(tiles)) {
        const origin = place.origins_from_zoom_0_down[-Number(zoom)];
        for (const i of fs.readdirSync(path.join(tiles, zoom))) {
            for (const name of fs.readdirSync(path.join(tiles, zoom, i))) {
                const j = Number(name.slice(0, -".png".length));
                const want = fs.readFileSync(path.join(tiles, zoom, i, name));
                const got = await archive.getZxy(Number(zoom) + place.zoom_offset, Number(i) - origin[0], j - origin[1]);
                ++count;
                if (!got || Buffer.compare(Buffer.from(got.data), want) !== 0) {
                    if (wrong++ < 3) console.log(`differs: ${zoom}/${i}/${j}`);
                }
            }
        }
    }
    const leaves = header.leafDirectoryLength > 0 ? "yes" : "no";
    console.log(`tiles ${count} wrong ${wrong} addressed ${header.numAddressedTiles} leaves ${leaves}`);
    return wrong === 0 && count === header.numAddressedTiles;
}

main().then((ok) => process.exit(ok ? 0 : 1), (error) => {
    console.log(`error: ${error}`);
    process.exit(1);
});
