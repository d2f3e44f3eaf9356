// Test page of the shell's window tests: calls `state` through the bridge and reports the
// outcome in the title, which the test reads from the web view.
(async () => {
    try {
        const state = await window.__zentoka.invoke('state');
        document.title = 'state: ' + JSON.stringify(state);
    } catch (error) {
        document.title = 'error: ' + String(error);
    }
})();
