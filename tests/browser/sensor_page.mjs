#!/usr/bin/env node
// The sensor page in a real browser: Debian's chromium driven by playwright-core
// against gsensord on loopback on the built-in server. Logs in from the
// keyboard, finds every sensor with the reading that Redfish gives, the
// critical ones marked and first, filters by type and entity, follows a
// refresh, an expired session and a logout, and saves screenshots (wide and
// narrow). Any content security policy violation fails the test.
//
//   node sensor_page.mjs --gsensord BIN --gsensorctl BIN --out DIR [--markup-profile FILE]
//   node sensor_page.mjs --base-url URL --user NAME --password-file FILE --gsensorctl BIN --out DIR
//       (an agent already running on the built-in server)
//
// Exit 77 (skip) when chromium, node's playwright-core or gsensord is missing,
// unless CI is set: then that is a failure.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const SKIP = 77;
const SENSORS = '/redfish/v1/Chassis/chassis/Sensors';
const EXPAND = '?$expand=.($levels=1)';
const PARTS = {
    'power-supplies': '/redfish/v1/Chassis/chassis/PowerSubsystem/PowerSupplies',
    'fans': '/redfish/v1/Chassis/chassis/ThermalSubsystem/Fans',
    'drives': '/redfish/v1/Chassis/chassis/Drives',
};
const CHROMIUM_ARGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function missing(what) {
    if (process.env.CI) {
        console.error(`FAIL: ${what} (CI is set, so the browser test must run)`);
        process.exit(1);
    }
    console.error(`SKIP: ${what}`);
    process.exit(SKIP);
}

function parseArgs(argv) {
    const options = {};
    for (let i = 0; i < argv.length; i += 2) {
        const name = argv[i];
        if (!name.startsWith('--') || i + 1 >= argv.length) {
            throw new Error(`bad argument ${name}`);
        }
        options[name.slice(2)] = argv[i + 1];
    }
    return options;
}

function onPath(name) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        const file = path.join(dir, name);
        try {
            fs.accessSync(file, fs.constants.X_OK);
            return file;
        } catch {
            // not in this directory
        }
    }
    return null;
}

function findChromium() {
    if (process.env.CHROMIUM) {
        return fs.existsSync(process.env.CHROMIUM) ? process.env.CHROMIUM : null;
    }
    return onPath('chromium') || onPath('chromium-browser');
}

function loadPlaywright() {
    try {
        return createRequire(import.meta.url)('playwright-core');
    } catch {
        return null;
    }
}

// The sensors in alarm on the built-in server, read through the command line.
function alarmsOf(gsensorctl) {
    const answer = JSON.parse(execFileSync(gsensorctl, ['--json', 'alarms'], { encoding: 'utf8' }));
    return answer.alarms.map((a) => ({ name: a.name, status: a.status }));
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

async function startAgent(gsensord, dir, logFile, extraArgs = []) {
    fs.mkdirSync(dir, { recursive: true });
    const accounts = path.join(dir, 'accounts');
    const password = crypto.randomBytes(12).toString('hex');
    execFileSync(gsensord, ['account', 'add', 'operator', '--role', 'ReadOnly', '--accounts', accounts],
        { input: `${password}\n`, stdio: ['pipe', 'inherit', 'inherit'] });
    const port = await freePort();
    const log = fs.openSync(logFile, 'w');
    const child = spawn(gsensord, ['--listen', `127.0.0.1:${port}`, '--http', '--state-dir', path.join(dir, 'state'),
        '--accounts', accounts, ...extraArgs], { stdio: ['ignore', log, log] });
    const exited = new Promise((resolve) => { child.once('exit', (code, signal) => resolve({ code, signal })); });
    let gone = null;
    exited.then((status) => { gone = status; });
    const baseUrl = `http://127.0.0.1:${port}`;
    // The agent's readiness is its first answer; there is nothing to intercept.
    for (let attempt = 0; attempt < 200 && !gone; attempt += 1) {
        try {
            const response = await fetch(`${baseUrl}/redfish/v1/`);
            if (response.ok) {
                return { baseUrl, user: 'operator', password, child, exited };
            }
        } catch {
            // not listening yet
        }
        await pause(50);
    }
    child.kill('SIGKILL');
    throw new Error(`gsensord did not come up (${JSON.stringify(gone)}); see ${logFile}`);
}

async function stopAgent(agent) {
    agent.child.kill('SIGTERM');
    const status = await agent.exited;
    assert.deepEqual(status, { code: 0, signal: null }, 'gsensord stops cleanly on SIGTERM');
}

class Redfish {
    constructor(baseUrl) {
        this.baseUrl = baseUrl;
    }

    async get(pathAndQuery, token) {
        const response = await fetch(this.baseUrl + pathAndQuery, { headers: { 'X-Auth-Token': token } });
        const body = await response.text();
        return { status: response.status, headers: response.headers, data: body ? JSON.parse(body) : null };
    }

    async members(collection, token) {
        const answer = await this.get(collection + EXPAND, token);
        assert.equal(answer.status, 200, `GET ${collection}${EXPAND}`);
        return answer.data.Members;
    }

    async deleteSession(location, token) {
        const response = await fetch(this.baseUrl + location, { method: 'DELETE', headers: { 'X-Auth-Token': token } });
        return response.status;
    }
}

const sensorType = (m) => (m.Oem && m.Oem.Gsensor && m.Oem.Gsensor.SensorType) || m.ReadingType || 'Other';

async function rowsOf(page) {
    return page.$$eval('#sensor-rows tr', (rows) => rows.map((row) => {
        const reading = row.querySelector('td.reading');
        return {
            id: row.dataset.sensorId,
            name: row.dataset.sensorName,
            health: row.dataset.health,
            state: row.dataset.state,
            rank: Number(row.dataset.rank),
            unavailable: row.dataset.unavailable === 'true',
            critical: row.classList.contains('health-critical'),
            reading: reading.dataset.reading === undefined ? null : reading.dataset.reading,
            shown: reading.textContent,
            unit: row.querySelector('td.unit').dataset.unit || '',
            limits: reading.title,
            hidden: row.hidden,
        };
    }));
}

async function loginFromKeyboard(page, user, password) {
    await page.locator('#login').waitFor({ state: 'visible' });
    await page.focus('#username');
    await page.keyboard.press('Control+A');
    await page.keyboard.type(user);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'password', 'Tab goes to the password');
    await page.keyboard.type(password);
    await page.keyboard.press('Enter');
}

// The first sensor rows and sections, or the page's error message as the failure.
async function waitForSensors(page) {
    await page.locator('#sensor-rows tr, #message.message-error:not([hidden])').first().waitFor();
    if (await page.isVisible('#message.message-error')) {
        throw new Error(`the page says: ${await page.textContent('#message')}`);
    }
    await page.locator('#power-supplies .part-body > *').first().waitFor();
}

async function checkSensors(page, redfish, token, alarms) {
    const members = await redfish.members(SENSORS, token);
    assert.ok(members.length > 0, 'the built-in server has sensors');
    const rows = await rowsOf(page);
    assert.equal(rows.length, members.length, 'one row per sensor of the collection');
    const byId = new Map(rows.map((row) => [row.id, row]));
    for (const member of members) {
        const row = byId.get(String(member.Id));
        assert.ok(row, `a row for sensor ${member.Id}`);
        assert.equal(row.name, member.Name, `name of ${member.Id}`);
        const status = member.Status || {};
        assert.equal(row.health, status.Health || '', `health of ${member.Name}`);
        assert.equal(row.state, status.State || '', `state of ${member.Name}`);
        if (typeof member.Reading === 'number') {
            assert.equal(row.reading, String(member.Reading), `reading of ${member.Name}`);
            const shown = Number(row.shown);
            assert.ok(Math.abs(shown - member.Reading) <= 1e-9 * Math.max(1, Math.abs(member.Reading)),
                `${member.Name} shows ${row.shown} for ${member.Reading}`);
            assert.equal(row.unit, member.ReadingUnits || '', `unit of ${member.Name}`);
            // The sensor's own decimals, as gsensorctl prints it: 1.80 V, not 1.8 V.
            const decimals = member.Oem && member.Oem.Gsensor && member.Oem.Gsensor.ReadingDecimals;
            const digits = (text) => (text.includes('.') ? text.length - text.indexOf('.') - 1 : 0);
            if (Number.isInteger(decimals)) {
                assert.equal(digits(row.shown), decimals,
                    `${member.Name} shows ${row.shown} with ${decimals} decimals`);
            }
            const critical = member.Thresholds && member.Thresholds.UpperCritical;
            if (critical) {
                const text = Number.isInteger(decimals) ? critical.Reading.toFixed(decimals)
                    : String(Number(critical.Reading.toPrecision(12)));
                assert.ok(row.limits.includes(`upper critical ${text}`),
                    `${member.Name} names its upper critical threshold: ${row.limits}`);
            }
        } else {
            assert.equal(row.reading, null, `${member.Name} has no reading`);
        }
        if (status.State === 'UnavailableOffline') {
            assert.ok(row.unavailable && row.shown === 'no reading', `${member.Name} shown as unavailable`);
        }
    }
    const ranks = rows.map((row) => row.rank);
    assert.deepEqual(ranks, [...ranks].sort((a, b) => a - b), 'alarms first: Critical, Warning, then the rest');

    const critical = alarms.filter((a) => a.status === 'Critical').map((a) => a.name);
    assert.ok(critical.length > 0, 'the built-in server has a critical sensor');
    const byName = new Map(rows.map((row) => [row.name, row]));
    for (const name of critical) {
        const row = byName.get(name);
        assert.ok(row && row.health === 'Critical' && row.critical, `${name} is marked critical`);
    }
    // Redfish may hold more critical sensors than the library's alarm list
    // (which leaves out some discrete ones): all of them lead.
    const redfishCritical = members.filter((m) => m.Status && m.Status.Health === 'Critical'
        && m.Status.State !== 'UnavailableOffline').map((m) => String(m.Id)).sort();
    const leading = rows.slice(0, redfishCritical.length).map((row) => row.id).sort();
    assert.deepEqual(leading, redfishCritical, 'the critical sensors lead the list');
    const counted = await page.getAttribute('#summary [data-count="critical"]', 'data-value');
    assert.equal(Number(counted), redfishCritical.length, 'the summary counts the critical sensors');

    // The mark is the style sheet's, so it must have loaded under the policy.
    const colours = await page.evaluate(() => {
        const badge = (selector) => {
            const node = document.querySelector(selector);
            return node ? getComputedStyle(node).backgroundColor : null;
        };
        return { critical: badge('tr.health-critical .badge'), ok: badge('tr.health-ok .badge') };
    });
    assert.ok(colours.critical && colours.ok && colours.critical !== colours.ok, 'critical has its own colour');
    return members;
}

async function visibleRows(page) {
    return (await rowsOf(page)).filter((row) => !row.hidden);
}

async function checkFilters(page, members) {
    const counts = new Map();
    for (const member of members) {
        counts.set(sensorType(member), (counts.get(sensorType(member)) || 0) + 1);
    }
    const type = counts.has('Temperature') ? 'Temperature' : [...counts.keys()][0];
    await page.selectOption('#filter-type', type);
    let shown = await visibleRows(page);
    const wanted = members.filter((m) => sensorType(m) === type).map((m) => String(m.Id)).sort();
    assert.deepEqual(shown.map((row) => row.id).sort(), wanted, `type filter ${type}`);
    assert.equal(await page.getAttribute('#shown', 'data-shown'), String(wanted.length));

    // Type and entity together: the temperatures of one physical context.
    const context = members.find((m) => sensorType(m) === type && m.PhysicalContext).PhysicalContext;
    await page.selectOption('#filter-entity', `context:${context}`);
    shown = await visibleRows(page);
    const both = members.filter((m) => sensorType(m) === type && m.PhysicalContext === context);
    assert.deepEqual(shown.map((row) => row.id).sort(), both.map((m) => String(m.Id)).sort(),
        `type ${type} in ${context}`);

    // One entity: the sensors of the same entity ID and instance as the first row.
    await page.selectOption('#filter-type', '');
    const first = (await rowsOf(page))[0];
    const entity = await page.getAttribute(`#sensor-rows tr[data-sensor-id="${first.id}"]`, 'data-entity');
    await page.selectOption('#filter-entity', `entity:${entity}`);
    const key = (m) => `${m.Oem.Gsensor.EntityId}.${m.Oem.Gsensor.EntityInstance}`;
    const same = key(members.find((m) => String(m.Id) === first.id));
    shown = await visibleRows(page);
    assert.deepEqual(shown.map((row) => row.id).sort(),
        members.filter((m) => key(m) === same).map((m) => String(m.Id)).sort(), `entity ${entity}`);

    await page.selectOption('#filter-entity', '');
    await page.check('#filter-alarms');
    shown = await visibleRows(page);
    const alarms = members.filter((m) => m.Status && ['Critical', 'Warning'].includes(m.Status.Health)
        && m.Status.State !== 'UnavailableOffline');
    assert.deepEqual(shown.map((row) => row.id).sort(), alarms.map((m) => String(m.Id)).sort(), 'alarms only');
    await page.uncheck('#filter-alarms');
    assert.equal((await visibleRows(page)).length, members.length, 'every sensor once the filters are off');
}

async function checkParts(page, redfish, token) {
    for (const [id, collection] of Object.entries(PARTS)) {
        const members = await redfish.members(collection, token);
        const names = await page.$$eval(`#${id} tbody tr`, (rows) => rows.map((row) => row.dataset.name));
        assert.deepEqual(names, members.map((m) => String(m.Name || m.Id)), `${id} rows`);
        const health = await page.$$eval(`#${id} tbody tr`, (rows) => rows.map((row) => row.dataset.health));
        assert.deepEqual(health, members.map((m) => (m.Status && m.Status.Health) || ''), `${id} health`);
    }
    const chassis = await redfish.get('/redfish/v1/Chassis/chassis', token);
    const leds = (chassis.data.Oem && chassis.data.Oem.Gsensor && chassis.data.Oem.Gsensor.Leds) || [];
    const names = await page.$$eval('#leds tbody tr', (rows) => rows.map((row) => row.dataset.name));
    assert.deepEqual(names, leds.map((led) => led.Name), 'LED rows');
}

// Console errors and policy violations of a page go to problems.
function watch(page, problems) {
    page.on('console', (message) => {
        // A refused login and an expired session are 401 answers the browser reports itself.
        const refused = /status of 401/.test(message.text());
        if ((message.type() === 'error' && !refused) || /Content.Security.Policy/i.test(message.text())) {
            problems.push(`console ${message.type()}: ${message.text()}`);
        }
    });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
}

// Sensor names that are markup come out as the same text, and make no element.
async function checkMarkup(context, problems, gsensord, profile, dir, logFile) {
    const agent = await startAgent(gsensord, dir, logFile, ['--profile', profile]);
    const page = await context.newPage();
    watch(page, problems);
    try {
        await page.goto(`${agent.baseUrl}/`);
        await loginFromKeyboard(page, agent.user, agent.password);
        await waitForSensors(page);
        const token = await page.evaluate(() => sessionStorage.getItem('gsensor.token'));
        const members = await new Redfish(agent.baseUrl).members(SENSORS, token);
        const names = await page.$$eval('#sensor-rows th.name', (cells) => cells.map((c) => c.textContent));
        assert.deepEqual(names.sort(), members.map((m) => m.Name).sort(), 'markup names shown as text');
        assert.ok(names.some((name) => name.includes('<')), 'the profile names are markup');
        const made = await page.$$eval('#sensor-rows b, #sensor-rows img, #sensor-rows i', (nodes) => nodes.length);
        assert.equal(made, 0, 'no element made from a sensor name');
    } finally {
        await page.close();
        await stopAgent(agent);
    }
}

async function run(options) {
    const chromiumPath = findChromium();
    if (!chromiumPath) {
        missing('chromium not found (set CHROMIUM or put chromium on PATH)');
    }
    const playwright = loadPlaywright();
    if (!playwright) {
        missing(`playwright-core not installed: run npm install in ${path.dirname(new URL(import.meta.url).pathname)}`);
    }
    if (!options['base-url'] && !(options.gsensord && fs.existsSync(options.gsensord))) {
        missing('gsensord not built');
    }
    const out = options.out || process.cwd();
    fs.mkdirSync(out, { recursive: true });
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gsensord-page-'));
    const agentLog = path.join(out, 'sensor_page.gsensord.log');
    let agent = null;
    let context = null;
    const secrets = [];
    const problems = [];
    try {
        if (options['base-url']) {
            agent = { baseUrl: options['base-url'], user: options.user,
                password: fs.readFileSync(options['password-file'], 'utf8').trim() };
        } else {
            agent = await startAgent(options.gsensord, path.join(dir, 'agent'), agentLog);
        }
        secrets.push(agent.password);
        const redfish = new Redfish(agent.baseUrl);

        const args = [...CHROMIUM_ARGS];
        if (process.getuid && process.getuid() === 0) {
            args.push('--no-sandbox');
        }
        context = await playwright.chromium.launchPersistentContext(path.join(dir, 'chromium'), {
            executablePath: chromiumPath, headless: true, args, viewport: { width: 1280, height: 900 },
        });
        await context.addInitScript(() => {
            document.addEventListener('securitypolicyviolation', (event) => {
                console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`);
            });
        });
        const page = context.pages()[0] || await context.newPage();
        watch(page, problems);
        // The page's interval runs on this clock, held still: a refresh happens
        // only when the test fast-forwards.
        await page.clock.install({ time: new Date('2027-01-01T00:00:00Z') });
        await page.clock.pauseAt(new Date('2027-01-01T00:00:01Z'));

        const served = await page.goto(`${agent.baseUrl}/`);
        const policy = served.headers()['content-security-policy'] || '';
        assert.match(policy, /default-src 'none'/, 'the page is served under a content security policy');

        // A wrong password keeps the login form and says so.
        await loginFromKeyboard(page, agent.user, `${agent.password}-wrong`);
        await page.locator('#message').filter({ hasText: 'Login failed' }).waitFor();
        assert.ok(await page.isVisible('#login'), 'still on the login form');

        await loginFromKeyboard(page, agent.user, agent.password);
        await waitForSensors(page);
        const token = await page.evaluate(() => sessionStorage.getItem('gsensor.token'));
        const session = await page.evaluate(() => sessionStorage.getItem('gsensor.session'));
        assert.ok(token && session.startsWith('/redfish/v1/SessionService/Sessions/'), 'the session is kept');
        secrets.push(token);

        const members = await checkSensors(page, redfish, token, alarmsOf(options.gsensorctl));
        await page.screenshot({ path: path.join(out, 'sensor-page.png'), fullPage: true });
        await checkParts(page, redfish, token);
        await checkFilters(page, members);

        // Keyboard: from the refresh control, Tab reaches the filters.
        await page.focus('#refresh');
        const visited = [];
        for (let i = 0; i < 8; i += 1) {
            await page.keyboard.press('Tab');
            visited.push(await page.evaluate(() => document.activeElement.id));
        }
        assert.ok(visited.includes('filter-type') && visited.includes('filter-entity'), `Tab order ${visited}`);

        // The interval refresh and the refresh control each read the sensors again,
        // and a chosen filter survives the new rows.
        await page.selectOption('#filter-type', sensorType(members[0]));
        const chosen = (await visibleRows(page)).length;
        let reads = 0;
        page.on('request', (request) => {
            if (new URL(request.url()).pathname === SENSORS) {
                reads += 1;
            }
        });
        const interval = page.waitForResponse((r) => new URL(r.url()).pathname === SENSORS);
        await page.clock.fastForward(10000);
        await interval;
        await page.waitForFunction(() => !document.getElementById('app').hasAttribute('aria-busy'));
        assert.equal((await visibleRows(page)).length, chosen, 'the filter holds over a refresh');
        const now = page.waitForResponse((r) => new URL(r.url()).pathname === SENSORS);
        await page.click('#refresh');
        await now;
        assert.equal(reads, 2, 'one read per refresh');
        await page.selectOption('#filter-type', '');

        // Narrow screen: nothing wider than the window.
        await page.setViewportSize({ width: 360, height: 780 });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `the page fits a narrow screen (${overflow} px too wide)`);
        await page.screenshot({ path: path.join(out, 'sensor-page-narrow.png'), fullPage: false });
        await page.setViewportSize({ width: 1280, height: 900 });

        // The session closed behind the page's back: the next refresh goes to login.
        assert.equal(await redfish.deleteSession(session, token), 204, 'DELETE of the session');
        await page.click('#refresh');
        await page.locator('#login').waitFor({ state: 'visible' });
        assert.match(await page.textContent('#message'), /session has expired/);
        assert.equal(await page.evaluate(() => sessionStorage.getItem('gsensor.token')), null);
        assert.equal(await page.locator('#sensor-rows tr').count(), 0, 'no data left on the login form');

        // Log out: the page closes its session on the agent.
        await loginFromKeyboard(page, agent.user, agent.password);
        await waitForSensors(page);
        const second = await page.evaluate(() => sessionStorage.getItem('gsensor.token'));
        secrets.push(second);
        await page.click('#logout');
        await page.locator('#login').waitFor({ state: 'visible' });
        assert.equal((await redfish.get(SENSORS, second)).status, 401, 'the logged-out token is refused');

        if (options['markup-profile'] && agent.child) {
            await checkMarkup(context, problems, options.gsensord, options['markup-profile'], path.join(dir, 'markup'),
                path.join(out, 'sensor_page.markup.gsensord.log'));
        }
        assert.deepEqual(problems, [], 'no console errors, no content security policy violations');
    } finally {
        if (context) {
            await context.close();
        }
        if (agent && agent.child) {
            await stopAgent(agent);
            const log = fs.readFileSync(agentLog, 'utf8');
            for (const secret of secrets.filter(Boolean)) {
                assert.ok(!log.includes(secret), 'no password or token in the agent log');
            }
        }
        fs.rmSync(dir, { recursive: true, force: true });
    }
    console.log(`sensor page: passed; screenshots in ${out}`);
}

run(parseArgs(process.argv.slice(2))).catch((error) => {
    console.error(error && error.stack ? error.stack : error);
    process.exit(1);
});
