// The native rules as the page tests read them: native-tables.json, printed by native-tables.cpp
// from the processor's own sources.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const tablesFile = path.join(here, 'native-tables.json');
export const native = JSON.parse(fs.readFileSync(tablesFile, 'utf8'));
