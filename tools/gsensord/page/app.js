// The sensor page: logs in through the Redfish SessionService, shows every
// sensor of the chassis (alarms first), the power supplies, fans, drives and
// LEDs, and refreshes them on an interval. Every text from the agent goes into
// the document through textContent or attributes, never as markup.
'use strict';

(function () {
    const TOKEN_KEY = 'gsensor.token';
    const SESSION_KEY = 'gsensor.session';
    const USER_KEY = 'gsensor.user';
    const REFRESH_MS = 10000;
    const EXPAND = '?$expand=.($levels=1)';
    const SESSIONS = '/redfish/v1/SessionService/Sessions';
    const CHASSIS = '/redfish/v1/Chassis/chassis';
    const SENSORS = CHASSIS + '/Sensors';
    const POWER_SUPPLIES = CHASSIS + '/PowerSubsystem/PowerSupplies';
    const FANS = CHASSIS + '/ThermalSubsystem/Fans';
    const DRIVES = CHASSIS + '/Drives';

    // UCUM codes as a person reads them; any other code is shown as it is.
    const UNITS = {
        'Cel': '\u00b0C',
        'V': 'V',
        'A': 'A',
        'W': 'W',
        'kW': 'kW',
        '{rev}/min': 'RPM',
        'RPM': 'RPM',
        '%': '%',
        'Pa': 'Pa',
        'kW.h': 'kWh',
        'J': 'J',
        'Hz': 'Hz',
        'L/min': 'L/min',
        'lx': 'lx',
        'By': 'B',
    };
    // Order of the sensor list: alarms first, then the healthy, then the
    // sensors whose health is unknown, and last those that gave no reading.
    const RANK = { Critical: 0, Warning: 1, OK: 2 };
    const RANK_NO_HEALTH = 3;
    const RANK_UNAVAILABLE = 4;
    const UNAVAILABLE_STATES = ['UnavailableOffline', 'Absent', 'Disabled', 'StandbyOffline'];

    const byId = (id) => document.getElementById(id);
    const store = window.sessionStorage;

    let timer = null;
    let loading = false;
    // Bumped at every login and logout: an answer that arrives for an older
    // session is dropped.
    let generation = 0;

    class AgentError extends Error {
        constructor(status, message) {
            super(message);
            this.status = status;
        }
    }

    function el(tag, className, text) {
        const node = document.createElement(tag);
        if (className) {
            node.className = className;
        }
        if (text !== undefined && text !== null) {
            node.textContent = String(text);
        }
        return node;
    }

    function redfishMessage(body) {
        const error = body && typeof body === 'object' ? body.error : null;
        if (!error || typeof error !== 'object') {
            return '';
        }
        const info = error['@Message.ExtendedInfo'];
        if (Array.isArray(info) && info.length && info[0] && typeof info[0].Message === 'string') {
            return info[0].Message;
        }
        return typeof error.message === 'string' ? error.message : '';
    }

    // A location the agent gave is followed only on our own origin, so the
    // token never goes anywhere else.
    function sameOriginPath(location) {
        try {
            const url = new URL(location, window.location.href);
            return url.origin === window.location.origin ? url.pathname + url.search : null;
        } catch (e) {
            return null;
        }
    }

    async function request(method, path, body) {
        const headers = { 'Accept': 'application/json' };
        const token = store.getItem(TOKEN_KEY);
        if (token) {
            headers['X-Auth-Token'] = token;
        }
        const init = { method, headers, cache: 'no-store', credentials: 'omit', redirect: 'error' };
        if (body !== undefined) {
            headers['Content-Type'] = 'application/json';
            init.body = JSON.stringify(body);
        }
        let response;
        try {
            response = await fetch(path, init);
        } catch (e) {
            throw new AgentError(0, 'The agent did not answer.');
        }
        const text = await response.text();
        let data = null;
        if (text) {
            try {
                data = JSON.parse(text);
            } catch (e) {
                if (response.ok) {
                    throw new AgentError(response.status, 'The agent sent an answer that is not JSON (' + path + ').');
                }
            }
        }
        if (!response.ok) {
            const detail = redfishMessage(data) || ('HTTP ' + response.status + ' ' + response.statusText).trim();
            throw new AgentError(response.status, detail);
        }
        return { response, data };
    }

    // The members of a collection, inline through $expand; a member that
    // came back as a bare link is read on its own.
    async function getMembers(path) {
        let data;
        try {
            data = (await request('GET', path + EXPAND)).data;
        } catch (e) {
            if (e.status !== 400 && e.status !== 501) {
                throw e;
            }
            data = (await request('GET', path)).data;
        }
        const members = data && Array.isArray(data.Members) ? data.Members : [];
        return Promise.all(members.map(async (member) => {
            if (member && member.Id === undefined && typeof member['@odata.id'] === 'string') {
                const own = sameOriginPath(member['@odata.id']);
                return own ? (await request('GET', own)).data : member;
            }
            return member;
        }));
    }

    // ---- messages and views

    function showMessage(text, kind) {
        const box = byId('message');
        if (!box.hidden && box.textContent === text && box.dataset.kind === kind) {
            return;  // an alert said once, not again at every failed refresh
        }
        box.textContent = text;
        box.className = 'message message-' + kind;
        box.dataset.kind = kind;
        box.hidden = false;
    }

    function clearMessage(kind) {
        const box = byId('message');
        if (!kind || box.dataset.kind === kind) {
            box.hidden = true;
            box.textContent = '';
            box.className = 'message';
            delete box.dataset.kind;
        }
    }

    function clearData() {
        byId('sensor-rows').replaceChildren();
        byId('summary').replaceChildren();
        byId('shown').textContent = '';
        byId('chassis').textContent = '';
        byId('updated').textContent = '';
        for (const section of document.querySelectorAll('section.part .part-body')) {
            section.replaceChildren();
        }
        document.title = 'gsensor: sensors';
    }

    function showLogin() {
        clearTimeout(timer);
        clearData();
        byId('app').hidden = true;
        byId('session-bar').hidden = true;
        byId('login').hidden = false;
        const user = store.getItem(USER_KEY) || byId('username').value;
        byId('username').value = user;
        byId('password').value = '';
        (user ? byId('password') : byId('username')).focus();
    }

    function showApp() {
        byId('login').hidden = true;
        byId('app').hidden = false;
        byId('session-bar').hidden = false;
        byId('user').textContent = store.getItem(USER_KEY) || '';
    }

    function endSession() {
        generation += 1;
        store.removeItem(TOKEN_KEY);
        store.removeItem(SESSION_KEY);
    }

    function sessionExpired() {
        endSession();
        showMessage('Your session has expired or was closed. Please log in again.', 'error');
        showLogin();
    }

    // ---- sensors

    function formatNumber(value, decimals) {
        // With the sensor's own number of decimals when the agent gives them
        // (1.80, as gsensorctl and ipmitool print it), unless that would round
        // the value; otherwise full precision without the binary noise of a
        // double (12.100000000000001 reads 12.1).
        if (Number.isInteger(decimals) && decimals >= 0 && decimals <= 6) {
            const fixed = value.toFixed(decimals);
            if (Math.abs(Number(fixed) - value) <= 1e-9 * Math.max(1, Math.abs(value))) {
                return fixed;
            }
        }
        return String(Number(value.toPrecision(12)));
    }

    function unitText(code) {
        if (!code) {
            return '';
        }
        return Object.prototype.hasOwnProperty.call(UNITS, code) ? UNITS[code] : code;
    }

    // The entity as the library names it, "Processor 2": the name with its
    // instance unless the name already ends with it.
    function entityName(oem, sensor) {
        const name = String(oem.Entity || sensor.PhysicalContext || '');
        const instance = oem.EntityInstance;
        if (name && Number.isInteger(instance) && !name.endsWith(' ' + instance)) {
            return name + ' ' + instance;
        }
        return name;
    }

    const THRESHOLDS = [
        ['LowerFatal', 'lower fatal'], ['LowerCritical', 'lower critical'], ['LowerCaution', 'lower caution'],
        ['UpperCaution', 'upper caution'], ['UpperCritical', 'upper critical'], ['UpperFatal', 'upper fatal'],
    ];

    // "upper caution 65, upper critical 70": the thresholds the sensor has.
    function thresholdText(sensor, decimals) {
        const limits = sensor.Thresholds && typeof sensor.Thresholds === 'object' ? sensor.Thresholds : {};
        return THRESHOLDS.filter(([key]) => limits[key] && typeof limits[key].Reading === 'number')
            .map(([key, label]) => label + ' ' + formatNumber(limits[key].Reading, decimals)).join(', ');
    }

    function sensorView(sensor, index) {
        const oem = (sensor.Oem && sensor.Oem.Gsensor) || {};
        const status = sensor.Status || {};
        const hasReading = typeof sensor.Reading === 'number' && Number.isFinite(sensor.Reading);
        const states = Array.isArray(oem.States) ? oem.States.filter((s) => typeof s === 'string') : [];
        const unavailable = UNAVAILABLE_STATES.includes(status.State) ||
            (!hasReading && Boolean(sensor.ReadingUnits) && !states.length);
        const health = typeof status.Health === 'string' ? status.Health : '';
        let rank = RANK_NO_HEALTH;
        if (unavailable) {
            rank = RANK_UNAVAILABLE;
        } else if (Object.prototype.hasOwnProperty.call(RANK, health)) {
            rank = RANK[health];
        }
        let readingText;
        if (hasReading) {
            readingText = formatNumber(sensor.Reading, oem.ReadingDecimals);
        } else if (unavailable) {
            readingText = 'no reading';
        } else if (states.length) {
            readingText = states.join(', ');
        } else {
            readingText = '\u2014';
        }
        return {
            index,
            id: String(sensor.Id || ''),
            name: String(sensor.Name || sensor.Id || ''),
            reading: hasReading ? sensor.Reading : null,
            readingText,
            thresholds: thresholdText(sensor, oem.ReadingDecimals),
            unitCode: sensor.ReadingUnits ? String(sensor.ReadingUnits) : '',
            health,
            state: typeof status.State === 'string' ? status.State : '',
            statusText: typeof oem.StatusText === 'string' ? oem.StatusText : '',
            unavailable,
            rank,
            type: String(oem.SensorType || sensor.ReadingType || 'Other'),
            entity: entityName(oem, sensor),
            context: String(sensor.PhysicalContext || 'Other'),
        };
    }

    function healthClass(view) {
        if (view.unavailable) {
            return 'health-unavailable';
        }
        return 'health-' + (view.health ? view.health.toLowerCase() : 'unknown');
    }

    function statusLabel(view) {
        if (view.unavailable) {
            return 'Unavailable';
        }
        return view.health || 'Unknown';
    }

    function cell(label, className, text) {
        const td = el('td', className, text);
        td.dataset.label = label;
        return td;
    }

    function sensorRow(view) {
        const row = el('tr', 'sensor ' + healthClass(view));
        row.dataset.sensorName = view.name;
        row.dataset.sensorId = view.id;
        row.dataset.health = view.health;
        row.dataset.state = view.state;
        row.dataset.type = view.type;
        row.dataset.entity = view.entity;
        row.dataset.context = view.context;
        row.dataset.rank = String(view.rank);
        if (view.rank <= RANK.Warning) {
            row.dataset.alarm = 'true';
        }
        if (view.unavailable) {
            row.dataset.unavailable = 'true';
        }

        const name = el('th', 'name', view.name);
        name.scope = 'row';
        name.dataset.label = 'Name';
        row.append(name);

        const reading = cell('Reading', 'reading', view.readingText);
        if (view.reading !== null) {
            reading.dataset.reading = String(view.reading);
            reading.classList.add('number');
        }
        if (view.thresholds) {
            reading.title = 'Thresholds: ' + view.thresholds;
        }
        row.append(reading);

        const unit = cell('Unit', 'unit', unitText(view.unitCode));
        if (view.unitCode) {
            unit.title = view.unitCode;
            unit.dataset.unit = view.unitCode;
        }
        row.append(unit);

        const statusCell = cell('Status', 'status');
        const badge = el('span', 'badge ' + healthClass(view), statusLabel(view));
        statusCell.append(badge);
        // Only what the badge does not already say: a state other than
        // Enabled, and the library's own status word where it differs.
        const detail = view.unavailable ? (view.state === 'UnavailableOffline' ? '' : view.state) : [
            view.state === 'Enabled' ? '' : view.state,
            view.statusText && view.statusText !== view.health ? view.statusText : '',
        ].filter(Boolean).join(', ');
        if (detail) {
            statusCell.append(el('span', 'status-detail', detail));
        }
        row.append(statusCell);

        row.append(cell('Type', 'type', view.type));
        row.append(cell('Entity', 'entity', view.entity));
        return row;
    }

    function countBy(views, key) {
        const counts = new Map();
        for (const view of views) {
            counts.set(view[key], (counts.get(view[key]) || 0) + 1);
        }
        return counts;
    }

    // Rebuilds a select's options when the set changed, keeping the choice.
    function setOptions(select, allLabel, options) {
        const wanted = [['', allLabel]].concat(options);
        const current = Array.from(select.options).map((o) => [o.value, o.textContent]);
        if (JSON.stringify(current) === JSON.stringify(wanted)) {
            return;
        }
        const chosen = select.value;
        select.replaceChildren(...wanted.map(([value, text]) => {
            const option = el('option', '', text);
            option.value = value;
            return option;
        }));
        select.value = wanted.some(([value]) => value === chosen) ? chosen : '';
    }

    function updateFilters(views) {
        const byName = (a, b) => a.localeCompare(b, undefined, { numeric: true });
        const types = countBy(views, 'type');
        setOptions(byId('filter-type'), 'All types',
            Array.from(types.keys()).sort(byName).map((t) => [t, t + ' (' + types.get(t) + ')']));

        // Entities grouped by their physical context: a context as a whole,
        // then each of its entities.
        const contexts = new Map();
        for (const view of views) {
            if (!contexts.has(view.context)) {
                contexts.set(view.context, new Map());
            }
            const entities = contexts.get(view.context);
            entities.set(view.entity, (entities.get(view.entity) || 0) + 1);
        }
        const options = [];
        for (const context of Array.from(contexts.keys()).sort(byName)) {
            const entities = contexts.get(context);
            let total = 0;
            entities.forEach((n) => { total += n; });
            options.push(['context:' + context, context + ' \u2014 all (' + total + ')']);
            for (const entity of Array.from(entities.keys()).sort(byName)) {
                if (entity) {
                    options.push(['entity:' + entity, '\u00a0\u00a0\u00a0' + entity + ' (' + entities.get(entity) + ')']);
                }
            }
        }
        setOptions(byId('filter-entity'), 'All entities', options);
    }

    function applyFilters() {
        const type = byId('filter-type').value;
        const entity = byId('filter-entity').value;
        const name = byId('filter-name').value.trim().toLowerCase();
        const alarmsOnly = byId('filter-alarms').checked;
        const rows = byId('sensor-rows').rows;
        let shown = 0;
        for (const row of rows) {
            let visible = !type || row.dataset.type === type;
            if (visible && entity.startsWith('context:')) {
                visible = row.dataset.context === entity.slice('context:'.length);
            } else if (visible && entity.startsWith('entity:')) {
                visible = row.dataset.entity === entity.slice('entity:'.length);
            }
            if (visible && name) {
                visible = row.dataset.sensorName.toLowerCase().includes(name);
            }
            if (visible && alarmsOnly) {
                visible = row.dataset.alarm === 'true';
            }
            row.hidden = !visible;
            shown += visible ? 1 : 0;
        }
        const total = rows.length;
        const shownText = byId('shown');
        shownText.textContent = shown === total ? 'Showing all ' + total + ' sensors'
            : 'Showing ' + shown + ' of ' + total + ' sensors';
        shownText.dataset.shown = String(shown);
        shownText.dataset.total = String(total);
    }

    function renderSummary(views) {
        const counts = { critical: 0, warning: 0, ok: 0, unknown: 0, unavailable: 0 };
        for (const view of views) {
            if (view.unavailable) {
                counts.unavailable += 1;
            } else if (view.rank === RANK.Critical) {
                counts.critical += 1;
            } else if (view.rank === RANK.Warning) {
                counts.warning += 1;
            } else if (view.rank === RANK.OK) {
                counts.ok += 1;
            } else {
                counts.unknown += 1;
            }
        }
        const parts = [
            ['critical', 'critical'], ['warning', 'warning'], ['ok', 'OK'], ['unknown', 'health unknown'],
            ['unavailable', 'unavailable'],
        ];
        const items = [];
        for (const [key, label] of parts) {
            if (counts[key] || key === 'critical' || key === 'warning') {
                const item = el('span', 'count badge health-' + key, counts[key] + ' ' + label);
                item.dataset.count = key;
                item.dataset.value = String(counts[key]);
                items.push(item);
            }
        }
        // A live region: touched only when the counts change, so that a
        // screen reader hears a change and not every refresh.
        const summary = byId('summary');
        if (items.map((i) => i.textContent).join('|') !== Array.from(summary.children).map((i) => i.textContent).join('|')) {
            summary.replaceChildren(...items);
        }
        const alarms = counts.critical + counts.warning;
        document.title = (alarms ? '(' + alarms + ' alarm' + (alarms > 1 ? 's' : '') + ') ' : '') + 'gsensor: sensors';
    }

    function renderSensors(sensors) {
        const views = sensors.filter((s) => s && typeof s === 'object').map(sensorView);
        views.sort((a, b) => a.rank - b.rank || a.index - b.index);
        updateFilters(views);
        byId('sensor-rows').replaceChildren(...views.map(sensorRow));
        renderSummary(views);
        applyFilters();
    }

    // ---- power supplies, fans, drives, LEDs

    function text(value) {
        return value === undefined || value === null || value === '' ? '' : String(value);
    }

    function withUnit(value, unit) {
        return typeof value === 'number' && Number.isFinite(value) ? formatNumber(value) + ' ' + unit : '';
    }

    function oemFlag(item, key) {
        const oem = item && item.Oem && item.Oem.Gsensor;
        if (!oem || typeof oem[key] !== 'boolean') {
            return '';
        }
        return oem[key] ? 'yes' : 'no';
    }

    function statusOf(item) {
        const status = (item && item.Status) || {};
        return { health: text(status.Health), state: text(status.State) };
    }

    const PART_COLUMNS = {
        'power-supplies': [
            ['Name', (p) => text(p.Name || p.Id)],
            ['Status', null],
            ['Model', (p) => text(p.Model)],
            ['Manufacturer', (p) => text(p.Manufacturer)],
            ['Serial number', (p) => text(p.SerialNumber)],
            ['Part number', (p) => text(p.PartNumber)],
            ['Firmware', (p) => text(p.FirmwareVersion)],
            ['Capacity', (p) => withUnit(p.PowerCapacityWatts, 'W')],
        ],
        'fans': [
            ['Name', (f) => text(f.Name || f.Id)],
            ['Status', null],
            ['Speed', (f) => {
                const speed = f.SpeedPercent || {};
                return withUnit(speed.SpeedRPM, 'RPM') || withUnit(speed.Reading, '%');
            }],
        ],
        'drives': [
            ['Name', (d) => text(d.Name || d.Id)],
            ['Status', null],
            ['Model', (d) => text(d.Model)],
            ['Serial number', (d) => text(d.SerialNumber)],
            ['Present', (d) => oemFlag(d, 'Present')],
            ['Fault', (d) => oemFlag(d, 'Fault')],
        ],
        'leds': [
            ['Name', (l) => text(l.Name)],
            ['State', (l) => text(l.State)],
            ['Colour', (l) => text(l.Color)],
            ['Fault state', (l) => text(l.FaultState)],
        ],
    };

    function statusCellOf(item) {
        const { health, state } = statusOf(item);
        const td = cell('Status', 'status');
        const unavailable = UNAVAILABLE_STATES.includes(state);
        const label = unavailable ? (state === 'Absent' ? 'Absent' : 'Unavailable') : (health || 'Unknown');
        const className = unavailable ? 'health-unavailable' : 'health-' + (health ? health.toLowerCase() : 'unknown');
        td.append(el('span', 'badge ' + className, label));
        if (state && state !== 'Enabled' && state !== label) {
            td.append(el('span', 'status-detail', state));
        }
        return td;
    }

    function renderPart(id, items) {
        const body = document.querySelector('#' + id + ' .part-body');
        const list = items.filter((i) => i && typeof i === 'object');
        if (!list.length) {
            body.replaceChildren(el('p', 'empty', 'None reported.'));
            return;
        }
        // Only the columns that some item fills.
        const columns = PART_COLUMNS[id].filter(([, get]) => !get || list.some((i) => get(i) !== ''));
        const table = el('table', 'grid part-table');
        const head = el('tr');
        for (const [label] of columns) {
            const th = el('th', '', label);
            th.scope = 'col';
            head.append(th);
        }
        table.append(el('thead'));
        table.tHead.append(head);
        const rows = el('tbody');
        for (const item of list) {
            const { health, state } = statusOf(item);
            const row = el('tr', 'item');
            row.dataset.name = text(item.Name || item.Id);
            row.dataset.health = health;
            row.dataset.state = state || text(item.State);
            if (health) {
                row.classList.add('health-' + health.toLowerCase());
            }
            columns.forEach(([label, get], n) => {
                if (!get) {
                    row.append(statusCellOf(item));
                } else if (n === 0) {
                    const th = el('th', 'name', get(item));
                    th.scope = 'row';
                    th.dataset.label = label;
                    row.append(th);
                } else {
                    row.append(cell(label, '', get(item)));
                }
            });
            rows.append(row);
        }
        table.append(rows);
        const wrap = el('div', 'scroll');
        wrap.append(table);
        body.replaceChildren(wrap);
    }

    function renderPartError(id, error) {
        const body = document.querySelector('#' + id + ' .part-body');
        body.replaceChildren(el('p', 'part-error', 'Not available: ' + error.message));
    }

    function renderChassis(chassis) {
        const fields = [chassis.Name, chassis.Manufacturer, chassis.Model, chassis.ChassisType].map(text);
        if (chassis.PowerState) {
            fields.push('power ' + text(chassis.PowerState));
        }
        if (chassis.IndicatorLED) {
            fields.push('indicator ' + text(chassis.IndicatorLED));
        }
        byId('chassis').textContent = fields.filter(Boolean).join(' \u00b7 ');
        const leds = chassis.Oem && chassis.Oem.Gsensor && Array.isArray(chassis.Oem.Gsensor.Leds)
            ? chassis.Oem.Gsensor.Leds : [];
        renderPart('leds', leds);
    }

    // ---- refresh

    function schedule() {
        clearTimeout(timer);
        timer = setTimeout(() => {
            if (document.hidden) {
                schedule();
            } else {
                refresh();
            }
        }, REFRESH_MS);
    }

    async function refresh() {
        if (!store.getItem(TOKEN_KEY) || loading) {
            return;
        }
        clearTimeout(timer);
        loading = true;
        const mine = generation;
        byId('app').setAttribute('aria-busy', 'true');
        try {
            const results = await Promise.allSettled([
                getMembers(SENSORS),
                request('GET', CHASSIS).then((r) => r.data || {}),
                getMembers(POWER_SUPPLIES),
                getMembers(FANS),
                getMembers(DRIVES),
            ]);
            if (mine !== generation) {
                return;
            }
            if (results.some((r) => r.status === 'rejected' && r.reason && r.reason.status === 401)) {
                sessionExpired();
                return;
            }
            const [sensors, chassis, supplies, fans, drives] = results;
            if (sensors.status === 'fulfilled') {
                renderSensors(sensors.value);
                clearMessage('error');
                byId('updated').textContent = 'Updated ' + new Date().toLocaleTimeString();
                byId('updated').dataset.updated = String(Date.now());
            } else {
                // The last rows stay, marked by the message as old.
                showMessage('Could not read the sensors: ' + sensors.reason.message +
                    ' The values shown may be out of date.', 'error');
            }
            if (chassis.status === 'fulfilled') {
                renderChassis(chassis.value);
            } else {
                renderPartError('leds', chassis.reason);
            }
            [['power-supplies', supplies], ['fans', fans], ['drives', drives]].forEach(([id, result]) => {
                if (result.status === 'fulfilled') {
                    renderPart(id, result.value);
                } else {
                    renderPartError(id, result.reason);
                }
            });
        } finally {
            loading = false;
            byId('app').removeAttribute('aria-busy');
            if (mine === generation && store.getItem(TOKEN_KEY)) {
                schedule();
            }
        }
    }

    // ---- login and logout

    async function login(event) {
        event.preventDefault();
        const user = byId('username').value;
        const password = byId('password').value;
        const button = byId('login-submit');
        endSession();
        clearMessage();
        button.setAttribute('aria-busy', 'true');
        try {
            const { response, data } = await request('POST', SESSIONS, { UserName: user, Password: password });
            const token = response.headers.get('X-Auth-Token');
            if (!token) {
                throw new AgentError(response.status, 'The agent gave no session token.');
            }
            const location = response.headers.get('Location') || (data && data['@odata.id']) || '';
            generation += 1;
            store.setItem(TOKEN_KEY, token);
            store.setItem(SESSION_KEY, sameOriginPath(location) || '');
            store.setItem(USER_KEY, user);
            byId('password').value = '';
            showApp();
            byId('sensors-heading').focus();
            await refresh();
        } catch (e) {
            const reason = e.status === 401 ? 'wrong user name or password, or the account is locked'
                : e.message;
            showMessage('Login failed: ' + reason + '.', 'error');
            byId('password').value = '';
            byId('password').focus();
        } finally {
            button.removeAttribute('aria-busy');
        }
    }

    async function logout() {
        const session = store.getItem(SESSION_KEY);
        const pending = session ? request('DELETE', session).catch(() => null) : Promise.resolve();
        // The token leaves the page only once the agent has closed the session.
        await pending;
        endSession();
        showMessage('You are logged out.', 'info');
        showLogin();
    }

    function start() {
        byId('login-form').addEventListener('submit', login);
        byId('logout').addEventListener('click', logout);
        byId('refresh').addEventListener('click', () => refresh());
        for (const id of ['filter-type', 'filter-entity', 'filter-alarms']) {
            byId(id).addEventListener('change', applyFilters);
        }
        byId('filter-name').addEventListener('input', applyFilters);
        byId('filters').addEventListener('submit', (event) => event.preventDefault());
        document.addEventListener('visibilitychange', () => {
            if (!document.hidden && store.getItem(TOKEN_KEY)) {
                refresh();
            }
        });
        if (store.getItem(TOKEN_KEY)) {
            showApp();
            refresh();
        } else {
            showLogin();
        }
    }

    start();
}());
