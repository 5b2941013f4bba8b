// Writes the tide reference of the tide tests to standard output as JSON: for a few public-domain
// stations of a public tide database, their harmonic constants (amplitudes in metres, phases in
// degrees on universal time) and the high and low waters an independent tide predictor gives for
// them over 2024 with Schureman's node corrections, levels about mean sea level, times in Unix
// seconds. Run by `make assets`:
//   (cd tools/tideref && npm ci --no-audit --no-fund) && node tools/tideref/tides.js > tests/data/tides/neaps.json
import { stationsById } from '@neaps/tide-database';
import { createTidePredictor } from '@neaps/tide-predictor';
import { readFileSync } from 'node:fs';

const version = (name) =>
    JSON.parse(readFileSync(new URL(`./node_modules/${name}/package.json`, import.meta.url))).version;

// Semidiurnal and mixed stations (diurnal ones have flat extremes that a degree of phase moves by
// many minutes: their tests run against the harmonics file's tables).
const ids = ['noaa/8443970', 'noaa/9414290', 'noaa/8518750', 'noaa/1612340', 'noaa/9447130'];
const start = new Date('2024-01-01T00:00:00Z'), end = new Date('2025-01-01T00:00:00Z');
const fixed = (x, n) => Number(x.toFixed(n));

// M1, M3 and L2 are defined otherwise by the two predictors (M3's argument 180 degrees apart, M1
// and L2 by other nodal formulas): both sides leave them out.
const differ = new Set(['M1', 'M3', 'L2']);

const stations = ids.map((id) => {
    const s = stationsById.get(id);
    if (!s || s.license.type !== 'public domain')
        throw new Error(`${id}: not a public-domain station`);
    const constituents = s.harmonic_constituents.filter((c) => !differ.has(c.name));
    const extremes = createTidePredictor(constituents, { nodeCorrections: 'schureman' })
        .getExtremesPrediction({ start, end })
        .map((e) => [Math.round(e.time.getTime() / 1000), fixed(e.level, 4), e.high ? 1 : 0]);
    return {
        id,
        name: s.name,
        source: s.source.name,
        license: s.license.type,
        constituents: constituents.map((c) => ({
            name: c.name, amplitude: fixed(c.amplitude, 4), phase: fixed(c.phase, 2),
        })),
        extremes,
    };
});

process.stdout.write(JSON.stringify({
    generator: `@neaps/tide-predictor ${version('@neaps/tide-predictor')}, ` +
        `@neaps/tide-database ${version('@neaps/tide-database')}`,
    command: '(cd tools/tideref && npm ci --no-audit --no-fund) && node tools/tideref/tides.js > tests/data/tides/neaps.json',
    extremes: '[unix seconds, metres about mean sea level, 1 high 0 low]',
    stations,
}) + '\n');
