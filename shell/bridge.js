// The command bridge of Zentoka's windows, injected by the shell at document start into every
// window's top frame before any page script runs. The page's content security policy does not
// apply to this script; everything it does goes through `ipc://localhost/`, which the shell only
// answers for requests from its own windows' pages.
//
// The pages use one frozen object, `window.__zentoka`:
//
//   __zentoka.invoke(command, args, options)
//     Calls an application command. `args` is a plain object of named arguments (camelCase keys,
//     sent as JSON; omitted = {}), or a Uint8Array / ArrayBuffer / Blob sent as the raw byte
//     body (scan_image, import_file, set_icon). `options.headers` adds request headers, e.g.
//     { "x-account-id": id } or { "x-import-password": encodeURIComponent(password) }.
//     Resolves with the command's JSON result (null for none); rejects with the error text, a
//     plain string ("locked", "storage", ...).
//     A call with JSON arguments and no headers travels as a script message to the window's
//     handler, [command, JSON text of the arguments], answered with the result's JSON text or
//     a failure carrying the error text: much lighter than a request, which matters for the
//     calls made every second. Everything else is a request to the endpoint.
//
//   __zentoka.listen(event, handler) -> Promise<id>
//     Subscribes to a core event ("vault-changed", "lock-changed", ...). `handler` receives
//     { event, payload } with the payload already parsed from JSON.
//   __zentoka.unlisten(event, id) -> Promise<void>
//     Ends that subscription.
//
//   __zentoka.window.hide(), .toggleMaximize(), .startDragging() -> Promise<void>
//     The shell's platform commands for the calling window (hide it, zoom it on a double click
//     on a drag region, move it while the mouse button is held on a drag region).
//
// Platform commands travel as "plugin:<module>|<name>" on the same endpoint; the shell checks
// each against the permitted list and the window it came from. `__emit` is the shell's way in
// for events; `__drag` and `__paste` its way in for files from outside (WebKitGTK gives the
// page's own drop and paste events none): they become the page's dragenter, dragover,
// dragleave, drop and paste events, whose dataTransfer / clipboardData hold real File objects.
// Pages call none of the three.
//
// Every request to the endpoint, whether through `invoke` or the page's own `fetch`, leaves
// the page as text or bytes: a Blob or File is read into bytes here first, since the shell
// cannot read a body that still refers to a Blob. Bodies over the shell's limit are answered
// 413 here without being read or sent; FormData, streams and Request objects are refused.
// Such requests carry the header "x-zentoka-body: bytes", and the shell reads no body without it.
(() => {
    'use strict';
    if (window.__zentoka) return;

    const endpoint = 'ipc://localhost/';
    // The shell's limit (bridge::max_body); larger bodies are not worth reading or sending.
    const maxBody = 64 * 1024 * 1024;
    const listeners = new Map(); // event -> Map(id -> handler)
    let nextId = 1;

    // The page's own functions as they were before any page script ran.
    const pageFetch = window.fetch.bind(window);
    const NativeBlob = window.Blob;
    const NativeHeaders = window.Headers;
    const NativeRequest = window.Request;
    const NativeResponse = window.Response;
    const NativeURL = window.URL;
    const encoder = new TextEncoder();
    // The shell's message handler for this window, taken before any page script could
    // replace it; absent outside the shell's windows.
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zentoka;
    const postMessage = handler ? handler.postMessage.bind(handler) : null;

    function isEndpoint(input) {
        if (input instanceof NativeRequest) return input.url.startsWith('ipc:');
        try {
            return new NativeURL(String(input), location.href).protocol === 'ipc:';
        } catch {
            return false;
        }
    }

    function tooLarge() {
        return new NativeResponse('the request is too large', {
            status: 413,
            headers: { 'Content-Type': 'text/plain; charset=utf-8' },
        });
    }

    // The body as text or bytes, or null when it is over the limit.
    async function plainBody(body, headers) {
        if (body === undefined || body === null) return body;
        if (typeof body === 'string') {
            return body.length > maxBody / 3 && encoder.encode(body).byteLength > maxBody ? null : body;
        }
        if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) {
            return body.byteLength > maxBody ? null : body;
        }
        if (body instanceof NativeBlob) {
            if (body.size > maxBody) return null;
            if (body.type && !headers.has('Content-Type')) headers.set('Content-Type', body.type);
            return await body.arrayBuffer();
        }
        if (body instanceof URLSearchParams) return String(body);
        throw new TypeError('the command bridge takes text, bytes or a Blob');
    }

    // fetch() for the endpoint.
    async function bridgeFetch(input, init) {
        if (input instanceof NativeRequest) {
            throw new TypeError('the command bridge takes an address and options, not a Request');
        }
        const options = Object.assign({}, init);
        const headers = new NativeHeaders(options.headers || {});
        const body = await plainBody(options.body, headers);
        if (body === null) return tooLarge();
        headers.set('x-zentoka-body', 'bytes');
        options.headers = headers;
        if (body === undefined) delete options.body;
        else options.body = body;
        return pageFetch(input, options);
    }

    Object.defineProperty(window, 'fetch', {
        value: function fetch(input, init) {
            return isEndpoint(input) ? bridgeFetch(input, init) : pageFetch(input, init);
        },
        enumerable: true,
        configurable: false,
        writable: false,
    });

    async function post(command, args, options) {
        const headers = new NativeHeaders((options && options.headers) || {});
        let body;
        if (isBytes(args)) {
            headers.set('Content-Type', 'application/octet-stream');
            body = args;
        } else {
            headers.set('Content-Type', 'application/json');
            body = JSON.stringify(args === undefined || args === null ? {} : args);
        }
        let response;
        try {
            response = await bridgeFetch(endpoint + encodeURIComponent(command), {
                method: 'POST',
                headers,
                body,
            });
        } catch (error) {
            throw String((error && error.message) || error);
        }
        const text = await response.text();
        if (!response.ok) throw text;
        return text === '' ? null : JSON.parse(text);
    }

    function isBytes(args) {
        return args instanceof Uint8Array || args instanceof ArrayBuffer || args instanceof NativeBlob;
    }

    async function call(command, args) {
        const text = JSON.stringify(args === undefined || args === null ? {} : args);
        if (text.length > maxBody / 3 && encoder.encode(text).byteLength > maxBody) {
            throw 'the request is too large';
        }
        let answer;
        try {
            answer = await postMessage([command, text]);
        } catch (error) {
            throw String((error && error.message) || error);
        }
        if (typeof answer !== 'string') throw 'the command gave no answer';
        return answer === '' ? null : JSON.parse(answer);
    }

    function invoke(command, args, options) {
        command = String(command);
        const plain = postMessage && !isBytes(args) && !(options && options.headers);
        if (plain && !command.startsWith('plugin:')) return call(command, args);
        return post(command, args, options);
    }

    async function listen(event, handler) {
        event = String(event);
        if (typeof handler !== 'function') throw 'listen needs a handler';
        const id = nextId++;
        let handlers = listeners.get(event);
        if (!handlers) {
            handlers = new Map();
            listeners.set(event, handlers);
        }
        handlers.set(id, handler);
        try {
            await post('plugin:event|listen', { event });
        } catch (error) {
            handlers.delete(id);
            throw error;
        }
        return id;
    }

    async function unlisten(event, id) {
        event = String(event);
        const handlers = listeners.get(event);
        if (!handlers || !handlers.delete(id)) return;
        if (handlers.size === 0) listeners.delete(event);
        await post('plugin:event|unlisten', { event });
    }

    function emit(event, payloadJson) {
        const handlers = listeners.get(event);
        if (!handlers) return;
        const payload = JSON.parse(payloadJson);
        for (const handler of Array.from(handlers.values())) {
            try {
                handler({ event, payload });
            } catch (error) {
                console.error(error);
            }
        }
    }

    // Files from the shell: [{name, type, data (base64)}] as a DataTransfer.
    function transfer(filesJson) {
        const data = new DataTransfer();
        for (const file of JSON.parse(filesJson || '[]')) {
            const text = atob(file.data);
            const bytes = new Uint8Array(text.length);
            for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
            data.items.add(new File([bytes], file.name, { type: file.type }));
        }
        return data;
    }

    // An event of this type carrying `data` under `name`; false when a handler cancelled it.
    function fire(target, type, Kind, name, data, init) {
        let event;
        try {
            event = new Kind(type, Object.assign({ bubbles: true, cancelable: true, composed: true, [name]: data }, init));
        } catch {
            event = new MouseEvent(type, Object.assign({ bubbles: true, cancelable: true, composed: true }, init));
        }
        if (event[name] !== data) Object.defineProperty(event, name, { value: data });
        return target.dispatchEvent(event);
    }

    // The element a file drag is over, as the page's drag events see it.
    let dragOver = null;

    function dragEvent(target, type, data, x, y) {
        fire(target, type, window.DragEvent || MouseEvent, 'dataTransfer', data, { clientX: x, clientY: y });
    }

    // phase: "over" (the pointer moved to x, y), "leave" (the drag left the window) or "drop".
    function drag(phase, x, y, filesJson) {
        const at = phase === 'leave' ? null : document.elementFromPoint(x, y) || document.documentElement;
        const data = transfer(phase === 'drop' ? filesJson : '[]');
        // Until the drop the files stay unread, as in a browser; the drag still says it holds files.
        if (phase !== 'drop') Object.defineProperty(data, 'types', { value: Object.freeze(['Files']) });
        if (at !== dragOver) {
            const left = dragOver;
            dragOver = at;
            if (at) dragEvent(at, 'dragenter', data, x, y);
            if (left && left.isConnected) dragEvent(left, 'dragleave', data, x, y);
        }
        if (!at) return;
        if (phase === 'over') dragEvent(at, 'dragover', data, x, y);
        if (phase === 'drop') {
            dragOver = null;
            dragEvent(at, 'drop', data, x, y);
        }
    }

    // Answers true when no handler took the paste (the shell then pastes as the key would).
    function paste(filesJson) {
        const target = document.activeElement || document.body || document.documentElement;
        return fire(target, 'paste', window.ClipboardEvent || Event, 'clipboardData', transfer(filesJson), {});
    }

    Object.defineProperty(window, '__zentoka', {
        value: Object.freeze({
            invoke,
            listen,
            unlisten,
            window: Object.freeze({
                hide: () => post('plugin:window|hide'),
                toggleMaximize: () => post('plugin:window|internal_toggle_maximize'),
                startDragging: () => post('plugin:window|start_dragging'),
            }),
            __emit: emit,
            __drag: drag,
            __paste: paste,
        }),
        enumerable: false,
        configurable: false,
        writable: false,
    });
})();
