// The command bridge of Zentoka's windows, injected by the shell at document start into every
// window's top frame before any page script runs. The page's content security policy does not
// apply to this script; everything it does goes through `ipc://localhost/`, which the shell only
// answers for requests from its own windows' pages.
//
// The pages use one frozen object, `window.__zentoka`:
//
//   __zentoka.invoke(command, args, options)
//     Calls an application command. `args` is a plain object of named arguments (camelCase keys,
//     sent as a JSON body; omitted = {}), or a Uint8Array / ArrayBuffer / Blob sent as the raw byte
//     body (scan_image, import_file, set_icon). `options.headers` adds request headers, e.g.
//     { "x-account-id": id } or { "x-import-password": encodeURIComponent(password) }.
//     Resolves with the command's JSON result (null for none); rejects with the error text, a
//     plain string ("locked", "storage", ...).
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
// for events; pages do not call it.
(() => {
    'use strict';
    if (window.__zentoka) return;

    const endpoint = 'ipc://localhost/';
    const listeners = new Map(); // event -> Map(id -> handler)
    let nextId = 1;

    async function post(command, args, options) {
        const headers = new Headers((options && options.headers) || {});
        let body;
        if (args instanceof Uint8Array || args instanceof ArrayBuffer || args instanceof Blob) {
            headers.set('Content-Type', 'application/octet-stream');
            body = args;
        } else {
            headers.set('Content-Type', 'application/json');
            body = JSON.stringify(args === undefined || args === null ? {} : args);
        }
        let response;
        try {
            response = await fetch(endpoint + encodeURIComponent(command), {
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

    function invoke(command, args, options) {
        return post(String(command), args, options);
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
        }),
        enumerable: false,
        configurable: false,
        writable: false,
    });
})();
