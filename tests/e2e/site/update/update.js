'use strict';
// Sends an installer through the updater commands as the panel does and reports every answer.
// Query: file (served path of the installer), name, sig (base64 signature, optional),
// chunk (bytes per piece).
(function () {
  const q = new URLSearchParams(location.search);
  const shell = window.__SHELL__;
  const report = (body) => fetch('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                              body: JSON.stringify(Object.assign({ kind: 'update' }, body)) });
  const settle = (p) => p.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e && e.message || e) }));

  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  async function run() {
    const events = [];
    await shell.event.listen('velto://update-progress', (e) => events.push(e.payload));
    const bytes = new Uint8Array(await (await fetch(q.get('file'))).arrayBuffer());
    const args = { filename: q.get('name'), total: bytes.length };
    if (q.has('sig')) args.signature = q.get('sig');
    const begin = await settle(shell.core.invoke('velto_update_begin', args));
    const step = Number(q.get('chunk') || 64);
    const chunks = [];
    for (let i = 0; i < bytes.length; i += step)
      chunks.push(await settle(shell.core.invoke('velto_update_chunk', { data: base64(bytes.subarray(i, i + step)) })));
    const bad = await settle(shell.core.invoke('velto_update_chunk', { data: 'AAA!' }));
    const wrongType = await settle(shell.core.invoke('velto_update_chunk', { data: 5 }));
    // Events travel separately from the answers; give the last ones a moment.
    for (let i = 0; i < 50 && events.length < chunks.length; i++) await new Promise((r) => setTimeout(r, 20));
    await report({ step: 'sent', begin, chunks, bad, wrong_type: wrongType, events });
    const install = await settle(shell.core.invoke('velto_update_install', {}));
    await report({ step: 'install', install, at: Date.now() });
  }
  run().catch((e) => report({ step: 'crash', error: String(e) }));
})();
