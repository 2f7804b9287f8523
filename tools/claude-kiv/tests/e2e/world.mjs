// One end-to-end world: a temporary home, a Claude Code config root with the hook registered, a
// project folder, the model stand-in and the stand-in `kiv` (which logs every core call and
// answers from a script). Claude Code runs against it with `claude -p` or inside tmux.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const CLAUDE_KIV = process.env.CLAUDE_KIV;
const STANDIN_DIR = process.env.STANDIN_DIR;
export const CACHE = process.env.CLAUDE_KIV_E2E_CACHE ||
                     path.join(os.homedir(), '.cache', 'claude-kiv-e2e');

// The ready hooks block of each version line, as the README shows it: older versions drop the
// whole hooks section when it names an event they do not know, so each line has its own.
export const settingsBlock = (s) => path.join(HERE, '..', '..', 'examples', `settings-${s}.json`);
const blockEvents = (s) => Object.keys(JSON.parse(fs.readFileSync(settingsBlock(s), 'utf8')).hooks);
// The events each world registers: its line's block, and on 2.1.x also events the hook does not
// handle, which must stay quiet.
export const EVENTS = {
  '2.1': [...blockEvents('2.1'), 'PostCompact', 'PermissionRequest'],
  '2.0': blockEvents('2.0'),
  '1.0': blockEvents('1.0'),
};
const TOOL_EVENTS = new Set(['PreToolUse', 'PostToolUse', 'PostToolUseFailure']);
// Above the worst case of a handler: a few core runs, each with a 10 s deadline.
export const HOOK_TIMEOUT_S = 180;

// The pinned versions; CLAUDE_KIV_E2E_VERSIONS (comma separated) narrows a run by hand.
export function versions() {
  const only = process.env.CLAUDE_KIV_E2E_VERSIONS?.split(',');
  return fs.readFileSync(path.join(HERE, 'versions.txt'), 'utf8').split('\n')
      .map((l) => l.trim()).filter((l) => l && !l.startsWith('#'))
      .filter((v) => !only || only.includes(v));
}
export const series = (version) => version.split('.').slice(0, 2).join('.');
export const claudeBin = (version) =>
  path.join(CACHE, version, 'node_modules', '.bin', 'claude');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it answers something truthy; fails with `what` after `ms`.
export async function waitFor(what, probe, ms = 180000) {
  const begun = Date.now();
  const end = begun + ms;
  for (;;) {
    const v = await probe();
    if (v) {
      // A long wait that still ended well is where a slow run spent its time.
      const took = Date.now() - begun;
      if (took > 30000) console.error(`world: waited ${Math.round(took / 1000)} s for ${what}`);
      return v;
    }
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await sleep(100);
  }
}

// The complete lines of a JSON-lines file that another process may be appending to: its last
// line counts only once its line feed is there (until then it may be torn mid-write).
export function readLines(file) {
  if (!fs.existsSync(file)) return [];
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  lines.pop();  // after the last line feed: empty, or a line still being written
  return lines.filter((l) => l.trim()).map((l) => JSON.parse(l));
}

export class World {
  // `everyKey` types every key translate answers on every version, ctrl+s included.
  // `captureStarts`: a second SessionStart hook notes what the host hands its hooks (starts()).
  constructor(version, {kivRules = [], events = EVENTS[series(version)], everyKey = false,
                        captureStarts = false} = {}) {
    this.version = version;
    this.everyKey = everyKey;
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `claude-kiv-e2e-${version}-`));
    this.home = path.join(this.root, 'home');
    this.config = path.join(this.root, 'config');
    this.project = path.join(this.root, 'proj');
    this.bin = path.join(this.root, 'bin');
    this.gates = path.join(this.root, 'gates');
    for (const d of [this.home, this.config, this.project, this.bin, this.gates]) fs.mkdirSync(d);
    this.notes = path.join(this.project, 'notes.txt');
    fs.writeFileSync(this.notes, 'e2e notes\n');
    fs.symlinkSync(path.join(STANDIN_DIR, 'kiv'), path.join(this.bin, 'kiv'));
    this.kivLog = path.join(this.root, 'kiv.log');
    this.requestLog = path.join(this.root, 'requests.log');
    this.startLog = captureStarts ? path.join(this.root, 'starts.log') : null;
    this.setKivRules(kivRules);
    this.writeSettings(events);
  }

  // What the stand-in core answers from its next call on.
  setKivRules(rules) {
    const script = path.join(this.root, 'kiv-script.json');
    fs.writeFileSync(`${script}.new`, JSON.stringify({rules}));
    fs.renameSync(`${script}.new`, script);
  }
  // Lets the model answer the turn's step `n` (see [[gated]] in model_standin.mjs).
  openGate(n) { fs.writeFileSync(path.join(this.gates, `gate-${n}`), ''); }

  writeSettings(events) {
    const hooks = {};
    for (const e of events) {
      const entry = {hooks: [{type: 'command', command: `${CLAUDE_KIV} hook ${e}`,
                              timeout: HOOK_TIMEOUT_S}]};
      if (TOOL_EVENTS.has(e)) entry.matcher = '*';
      if (e === 'SessionStart' && this.startLog) {
        entry.hooks.push({type: 'command', timeout: HOOK_TIMEOUT_S,
                          command: `${process.execPath} ${path.join(HERE, 'capture_start.mjs')} ` +
                                   this.startLog});
      }
      hooks[e] = [entry];
    }
    fs.writeFileSync(path.join(this.config, 'settings.json'), JSON.stringify({hooks}, null, 2));
  }

  // Registers the hook as a user does: a ready block of the examples, copied verbatim. Its
  // commands name `claude-kiv` bare, as on a machine where it is on PATH, so the world's PATH gets
  // a `claude-kiv` that notes each run's arguments (proof that Claude Code ran the hook, also for
  // events whose handler leaves no other trace) and hands over to the build under test.
  useSettingsFile(file) {
    fs.copyFileSync(file, path.join(this.config, 'settings.json'));
    this.hookRunLog = path.join(this.root, 'hook-runs.log');
    fs.writeFileSync(path.join(this.bin, 'claude-kiv'),
                     `#!/bin/sh\nprintf '%s\\n' "$*" >> '${this.hookRunLog}'\n` +
                     `exec '${CLAUDE_KIV}' "$@"\n`, {mode: 0o755});
  }
  // The events Claude Code ran the hook for, in order (a last line still being written left out).
  hookRuns() {
    if (!this.hookRunLog || !fs.existsSync(this.hookRunLog)) return [];
    const lines = fs.readFileSync(this.hookRunLog, 'utf8').split('\n');
    lines.pop();
    return lines.filter((l) => l.startsWith('hook ')).map((l) => l.slice('hook '.length));
  }

  async start() {
    this.server = spawn(process.execPath, [path.join(HERE, 'model_standin.mjs'), this.requestLog],
                        {cwd: this.project,
                         env: {...process.env, E2E_NOTES_FILE: this.notes, E2E_GATE_DIR: this.gates},
                         stdio: ['ignore', 'pipe', 'inherit']});
    this.port = await new Promise((resolve, reject) => {
      let out = '';
      this.server.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(Number(out.trim()));
      });
      this.server.on('exit', (code) => reject(new Error(`model stand-in exited ${code}`)));
    });
    return this;
  }

  stop() {
    if (this.relay) clearInterval(this.relay);
    if (this.server) this.server.kill('SIGTERM');
    this.stopInteractive();
    // Claude Code, and a hook it started, may still be writing their files for a while after its
    // end (a hook can wait seconds for a lock). What is left then is only a temporary folder: the
    // checks are done, so its removal never fails one.
    if (!process.env.CLAUDE_KIV_E2E_KEEP) {
      try {
        fs.rmSync(this.root, {recursive: true, force: true, maxRetries: 40, retryDelay: 250});
      } catch (e) {
        console.error(`world: ${this.root} left behind: ${e.message}`);
      }
    }
  }

  // Claude Code's environment: nothing inherited from the session running the tests (its own
  // Claude Code, kiv or adapter variables would leak in), only what the run needs.
  env(extra = {}) {
    return {
      PATH: `${this.bin}:${path.dirname(process.execPath)}:/usr/local/bin:/usr/bin:/bin`,
      HOME: this.home, LANG: 'C.UTF-8', TERM: 'xterm-256color', TMPDIR: os.tmpdir(),
      CLAUDE_CONFIG_DIR: this.config,
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${this.port}`, ANTHROPIC_API_KEY: 'e2e-test-key-0123456789',
      DISABLE_TELEMETRY: '1', DISABLE_AUTOUPDATER: '1', CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      KIV_ENDPOINT_ID: 'tavo',
      STANDIN_LOG: this.kivLog, STANDIN_SCRIPT: path.join(this.root, 'kiv-script.json'),
      ASAN_OPTIONS: 'detect_leaks=0',
      ...extra,
    };
  }

  // One `claude -p` run; answers {status, stdout, stderr}. Run as a child the event loop keeps
  // serving, so the checks of the other versions go on meanwhile.
  claudeP(prompt, args = [], extraEnv = {}) {
    const child = spawn(claudeBin(this.version), ['-p', prompt, ...args],
                        {cwd: this.project, env: this.env(extraEnv),
                         stdio: ['ignore', 'pipe', 'pipe']});
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 300000);
    return new Promise((resolve, reject) => {
      child.on('error', reject);
      child.on('close', (status, signal) => {
        clearTimeout(timer);
        resolve({status, signal, stdout, stderr});
      });
    });
  }

  claudeKiv(args, input = '') {
    return spawnSync(CLAUDE_KIV, args, {cwd: this.project, env: this.env(), input,
                                        encoding: 'utf8', timeout: 120000});
  }

  // What the capturing SessionStart hook noted, one entry per start (see capture_start.mjs).
  starts() { return this.startLog ? readLines(this.startLog) : []; }
  kivCalls() { return readLines(this.kivLog).filter((c) => c.tool === 'kiv'); }
  kivLines() { return this.kivCalls().map((c) => c.argv.join(' ')); }
  requests() { return readLines(this.requestLog); }
  // The requests of the main conversation (side requests offer no tools).
  turnRequests() { return this.requests().filter((r) => r.body?.tools?.length); }
  // How often `needle` stands in what the conversation's latest request hands the model (the
  // model's own answers left out; 2.1.x sends hook context as messages of a "system" role): a
  // delivery that reached the model once shows there once.
  timesInConversation(needle) {
    const last = this.turnRequests().at(-1);
    if (!last) return 0;
    const user = JSON.stringify(last.body.messages.filter((m) => m.role !== 'assistant'));
    return user.split(needle).length - 1;
  }
  clearPark(id = 'tavo') {
    for (const f of this.parkFiles(id)) {
      fs.rmSync(path.join(this.home, '.kiv-claude', 'msgpark', id, f), {force: true});
    }
  }
  trace() {
    const f = path.join(this.home, '.kiv-claude', 'hook-trace.log');
    return fs.existsSync(f) ? fs.readFileSync(f, 'utf8') : '';
  }
  parkFiles(id = 'tavo') {
    const dir = path.join(this.home, '.kiv-claude', 'msgpark', id);
    return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.park')) : [];
  }
  // The session ids the core was asked to bind or rotate to, in order.
  boundSessions() {
    return this.kivCalls().map((c) => c.argv)
        .filter((a) => a[3] === 'bind' || a[3] === 'boundary')
        .map((a) => a[a.indexOf(a[3] === 'bind' ? '--set-session-id' : '--to-session-id') + 1]);
  }
  transcript(sid) {
    const projects = path.join(this.config, 'projects');
    for (const slug of fs.existsSync(projects) ? fs.readdirSync(projects) : []) {
      const f = path.join(projects, slug, `${sid}.jsonl`);
      if (fs.existsSync(f)) return f;
    }
    return null;
  }

  // The interactive program in a tmux pane of a private server, with a .claude.json that has
  // onboarding done, the key approved and the project trusted (else it stops at first-run screens).
  // `args` go to Claude Code (`['--resume', sid]`), `extraEnv` to its environment.
  startInteractive(args = [], extraEnv = {}) {
    const key = this.env().ANTHROPIC_API_KEY;
    fs.writeFileSync(path.join(this.config, '.claude.json'), JSON.stringify({
      hasCompletedOnboarding: true, lastOnboardingVersion: this.version, theme: 'dark',
      customApiKeyResponses: {approved: [key.slice(-20)], rejected: []},
      projects: {[this.project]: {hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true,
                                  allowedTools: []}},
    }));
    this.bindsBefore = this.boundSessions().length;
    // A server of its own for each start: a new session on the socket of a server that is still
    // going down after kill-server finds that server exiting under it.
    this.tmuxStarts = (this.tmuxStarts ?? 0) + 1;
    this.tmuxSocket =
        `claude-kiv-e2e-${process.pid}-${path.basename(this.root)}-${this.tmuxStarts}`;
    const env = Object.entries(this.env(extraEnv)).flatMap(([k, v]) => ['-e', `${k}=${v}`]);
    const r = spawnSync('tmux', ['-L', this.tmuxSocket, '-f', '/dev/null', 'new-session', '-d',
                                 '-x', '160', '-y', '50', '-c', this.project, ...env,
                                 claudeBin(this.version), ...args],
                        {env: this.env(), encoding: 'utf8'});
    if (r.status !== 0) throw new Error(`tmux did not start: ${r.stderr}`);
  }
  // Ends the interactive program and its tmux server.
  stopInteractive() {
    if (!this.tmuxSocket) return;
    // Claude Code outlives a closed pane for a while: end it by its process id first.
    const pids = spawnSync('tmux', ['-L', this.tmuxSocket, 'list-panes', '-a', '-F', '#{pane_pid}'],
                           {encoding: 'utf8'}).stdout.split('\n').filter(Boolean);
    for (const pid of pids) {
      try { process.kill(Number(pid), 'SIGKILL'); } catch { /* already gone */ }
    }
    spawnSync('tmux', ['-L', this.tmuxSocket, 'kill-server']);
    this.tmuxSocket = null;
  }
  // Waits until the interactive program is registered and shows its input box; answers the
  // session id it was bound to.
  async interactiveReady() {
    const sid = await waitFor('the startup bind', () => this.boundSessions()[this.bindsBefore],
                              120000);
    await this.inputBoxReady();
    return sid;
  }
  inputBoxReady() {
    return this.waitOnScreen('the input box', () => /^[❯>](\s|$)/m.test(this.inputBox()), 60000);
  }
  // A wait on what the pane shows; when it times out, the message carries the pane as it is.
  async waitOnScreen(what, probe, ms) {
    try {
      return await waitFor(what, probe, ms);
    } catch (e) {
      e.message += `\nthe pane:\n${this.pane()}`;
      throw e;
    }
  }
  pane() {
    return spawnSync('tmux', ['-L', this.tmuxSocket, 'capture-pane', '-p'], {encoding: 'utf8'}).stdout;
  }
  // What the input box shows: the lines between the last two rules across the pane.
  inputBox() {
    const lines = this.pane().split('\n');
    const rules = lines.map((l, i) => /^─{20,}/.test(l) ? i : -1).filter((i) => i >= 0);
    return rules.length < 2 ? '' : lines.slice(rules.at(-2) + 1, rules.at(-1)).join('\n');
  }
  // Types one keystroke list as translate answers it. An enter goes only once the input box shows
  // the text typed so far (tmux hands a pty the keys faster than the older programs take them),
  // and again while the box still holds it (a loaded program can lose an enter that comes while
  // it is still rendering; an enter on an empty box does nothing). Only 2.1.x has the draft
  // stash: the older versions' prompt would take ctrl+s as a character, so it is left out there
  // unless the world types every key (`everyKey`), as the core's own typist does.
  async typeKeystrokes(commands) {
    const keys = {'ctrl+s': 'C-s', enter: 'Enter', escape: 'Escape', 'ctrl+u': 'C-u'};
    let typed = '';
    for (const c of commands) {
      if (c.delay_ms !== undefined) await sleep(c.delay_ms);
      else if (c.text !== undefined) {
        this.tmux(['send-keys', '-l', c.text]);
        typed = c.text;
      } else if (c.key !== undefined) {
        if (c.key === 'ctrl+s' && series(this.version) !== '2.1' && !this.everyKey) continue;
        if (!keys[c.key]) throw new Error(`no tmux key for ${c.key}`);
        if (c.key !== 'enter' || !typed) {
          this.tmux(['send-keys', keys[c.key]]);
          continue;
        }
        const last = typed.split('\n').pop();
        typed = '';
        await this.waitOnScreen(`"${last}" in the input box`, () => this.inputBox().includes(last),
                                60000);
        await this.waitOnScreen(`"${last}" to leave the input box`, async () => {
          this.tmux(['send-keys', 'Enter']);
          for (let i = 0; i < 30; ++i) {
            await sleep(100);
            if (!this.inputBox().includes(last)) return true;
          }
          return false;
        }, 120000);
      }
    }
  }
  // A line typed into the input box as a person would.
  typeLine(line) { return this.typeKeystrokes([{text: line}, {key: 'enter'}]); }

  // Parks one delivery through translate, as the core hands it over; answers its keystrokes
  // (typed by whoever calls typeKeystrokes with them).
  async deliver(body, from = 'brenn') {
    const t = new Translate(this);
    try {
      return await t.feed(eventLine(`<EVENT type="msg" from="${from}">${body}</EVENT>`));
    } finally {
      t.close();
    }
  }

  // Stands in for the core's delivery of the endpoint's self-sends (the park redrive): each
  // `send --from tavo tavo` without a directive payload goes through translate, whose keystrokes
  // are typed into the pane. `relayed` lists the bodies handed over, in order. The first `drop`
  // are parked but never typed, as a host that drops a typed line would lose them. With
  // `renames`, the rename directives go through translate and are typed too.
  relaySelfSends({drop = 0, renames = false} = {}) {
    this.relayed = [];
    let seen = 0;
    let busy = false;
    this.relay = setInterval(async () => {
      if (busy) return;
      busy = true;
      try {
        const calls = this.kivCalls();
        for (; seen < calls.length; ++seen) {
          const a = calls[seen].argv;
          const payload = a[4] === '--json-payload' ? a[5] : null;
          if (renames && payload?.includes('"rename"') &&
              a.join(' ') === `send --from tavo tavo --json-payload ${payload} --force-native`) {
            const t = new Translate(this);
            try {
              await this.typeKeystrokes(await t.feed(eventLine(directiveFrame(JSON.parse(payload)))));
            } finally {
              t.close();
            }
            continue;
          }
          if (a.join(' ') !== 'send --from tavo tavo --force-native') continue;
          this.relayed.push(calls[seen].stdin);
          const keys = await this.deliver(calls[seen].stdin, 'tavo');
          if (this.relayed.length > drop) await this.typeKeystrokes(keys);
        }
      } catch (e) {
        console.error(`world: the self-send relay failed: ${e.message}`);
      } finally {
        busy = false;
      }
    }, 200);
  }
  tmux(args) {
    const r = spawnSync('tmux', ['-L', this.tmuxSocket, ...args], {encoding: 'utf8'});
    if (r.status !== 0) throw new Error(`tmux ${args.join(' ')}: ${r.stderr}`);
  }
}

// A translate process kept running between event lines, as the core keeps it.
export class Translate {
  constructor(world) {
    this.child = spawn(CLAUDE_KIV, ['translate', '--id', 'tavo'],
                       {cwd: world.project, env: world.env(), stdio: ['pipe', 'pipe', 'inherit']});
    this.buffer = '';
    this.answers = [];
    this.child.stdout.on('data', (d) => {
      this.buffer += d;
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        this.answers.push(JSON.parse(this.buffer.slice(0, nl)));
        this.buffer = this.buffer.slice(nl + 1);
      }
    });
  }
  async feed(eventLine) {
    const before = this.answers.length;
    this.child.stdin.write(JSON.stringify(eventLine) + '\n');
    await waitFor('translate to answer', () => this.answers.length > before, 180000);
    return this.answers[before];
  }
  close() { this.child.stdin.end(); }
}

export const attrEscape = (s) =>
  s.replaceAll('&', '&amp;').replaceAll('"', '&quot;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
export const eventLine = (envelope) => ({type: 'event', envelope});
export const directiveFrame = (json) =>
  `<EVENT type="msg" from="tavo" json="${attrEscape(JSON.stringify(json))}">checkpoint</EVENT>`;
