// Turns the interface build into the program's embedded file table: each file Brotli-compressed,
// keyed by its path inside the build folder with a leading "/".
//   node embed.mjs DIST_DIR OUT_CPP
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [dist, out] = process.argv.slice(2);

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const files = walk(dist)
  .map((full) => ({ full, path: '/' + relative(dist, full).split(sep).join('/') }))
  .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));

let arrays = '';
let table = '';
files.forEach(({ full, path }, i) => {
  const packed = brotliCompressSync(readFileSync(full), {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: statSync(full).size },
  });
  const bytes = [];
  for (let k = 0; k < packed.length; k += 24) bytes.push(Array.from(packed.subarray(k, k + 24)).join(','));
  arrays += `const unsigned char file${i}[] = {\n${bytes.join(',\n')}};\n`;
  table += `    {${JSON.stringify(path)}, file${i}, sizeof file${i}},\n`;
});

writeFileSync(
  out,
  `// Made by ui/embed.mjs from the interface build.\n#include "interface/assets.h"\n\nnamespace mv {\n\nnamespace {\n${arrays}}  // namespace\n\n` +
    `const EmbeddedFile kEmbeddedFiles[] = {\n${table}};\nconst std::size_t kEmbeddedFileCount = ${files.length};\n\n}  // namespace mv\n`,
);
