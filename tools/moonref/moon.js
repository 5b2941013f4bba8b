// Writes the Moon reference of the astronomy tests to standard output as JSON: the Moon's
// geocentric ecliptic longitude and latitude (degrees, true ecliptic and equinox of date) at fixed
// instants from 1990 to 2100, and the instants of every new and full moon in those years.
// Times are days since 2000-01-01 12:00 UTC. Run by `make assets`:
//   (cd tools/moonref && npm ci --no-audit --no-fund) && node tools/moonref/moon.js > tests/data/astro/moon.json
'use strict';
const Astronomy = require('astronomy-engine');

const J2000_MS = Date.UTC(2000, 0, 1, 12, 0, 0);
const day = (date) => (date.getTime() - J2000_MS) / 86400000;
const fixed = (x, n) => Number(x.toFixed(n));

const first = Date.UTC(1990, 0, 1), last = Date.UTC(2100, 0, 1);
const moon = [];
for (let i = 0; i < 400; ++i) {
    // Spread over the years with a varying time of day.
    const date = new Date(first + (last - first) * (i + 0.37) / 400);
    const m = Astronomy.EclipticGeoMoon(date);
    moon.push([fixed(day(date), 6), fixed(m.lon, 6), fixed(m.lat, 6)]);
}
const phases = [];
for (let q = Astronomy.SearchMoonQuarter(new Date(first)); q.time.date.getTime() < last;
     q = Astronomy.NextMoonQuarter(q)) {
    if (q.quarter === 0 || q.quarter === 2)
        phases.push([fixed(q.time.ut, 6), q.quarter === 0 ? 0 : 1]);
}

const lines = [];
lines.push('{');
lines.push('  "source": "astronomy-engine 2.1.19 (MIT), tools/moonref/moon.js",');
lines.push('  "moon_fields": ["days since J2000 UT", "ecliptic longitude deg", "ecliptic latitude deg"],');
lines.push('  "moon": [');
moon.forEach((r, i) => lines.push('    [' + r.join(', ') + ']' + (i + 1 < moon.length ? ',' : '')));
lines.push('  ],');
lines.push('  "phase_fields": ["days since J2000 UT", "0 new moon, 1 full moon"],');
lines.push('  "phases": [');
phases.forEach((r, i) => lines.push('    [' + r.join(', ') + ']' + (i + 1 < phases.length ? ',' : '')));
lines.push('  ]');
lines.push('}');
process.stdout.write(lines.join('\n') + '\n');
