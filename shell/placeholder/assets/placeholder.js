// Stand-in page until the real pages are built in: asks the core for its state through the
// command bridge and shows the answer. The title tells a test how the call went:
// "Zentoka state: <json>" or "Zentoka error: <text>".
const statusLine = document.getElementById('status');
const stateBox = document.getElementById('state');

async function showState() {
    try {
        const state = await window.__zentoka.invoke('state');
        const text = JSON.stringify(state);
        statusLine.textContent = 'コアに接続しました';
        stateBox.textContent = JSON.stringify(state, null, 2);
        document.title = 'Zentoka state: ' + text;
    } catch (error) {
        statusLine.textContent = 'エラー: ' + String(error);
        document.title = 'Zentoka error: ' + String(error);
    }
}

showState();
