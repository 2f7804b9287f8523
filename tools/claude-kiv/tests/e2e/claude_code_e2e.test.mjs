// The hook handlers against the real Claude Code CLI, per pinned version: real payloads, real
// transcripts and the real order of events, with a scripted model and the stand-in core.
//   CLAUDE_KIV=<built claude-kiv> STANDIN_DIR=<folder of the stand-in kiv> node --test <this file>
import {describe, test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {World, Translate, EVENTS, versions, series, claudeBin, waitFor, eventLine, directiveFrame,
        settingsBlock} from './world.mjs';

const README = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..',
                         'README.md');
const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
// What the shell between Claude Code and a hook, and tmux around the interactive program, add to
// the hook's environment.
const NOT_HOST_VARS = new Set(['PWD', 'OLDPWD', 'SHLVL', '_', 'SHELL', 'TERM_PROGRAM',
                               'TERM_PROGRAM_VERSION', 'TMUX', 'TMUX_PANE']);

const P = 'api --adapter claude-kiv';
const POLLED = 'e2e polled frame 5521';
const PARKED = 'e2e parked body 7431';
const BRIEF = 'e2e core text for tavo';
const MID_TURN = 'e2e mid-turn body 6607';
const NEXT_PROMPT = 'e2e next prompt 3391';
const KIV_RULES = [
  {tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'poll'],
   stdout: `<EVENT type="msg" from="kit">${POLLED}</EVENT>`},
  {tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'worker-start'], stdout: 'tavo-w1\n'},
  {tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'io-events'], stdout: '{"events":[]}'},
  {tool: 'kiv', args: ['adapter', 'get-string'], stdout: 'e2e core text for {id}'},
];

const text = (value) => JSON.stringify(value);
// How long a check waits for an event of Claude Code's before it fails: far above a quiet
// machine's seconds, so that a loaded one only makes the run slower.
const LONG = 180000;
// The request of the main turn: the first that carries the prompt (2.0.x sends its warm-up
// subagents' requests first).
function turnRequest(w, prompt) {
  return w.turnRequests().find((r) => text(r.body.messages).includes(text(prompt).slice(1, -1)));
}
// The messages of a request that come after its first tool result: where context handed over
// before that tool call must show up.
function afterToolResult(request) {
  const ms = request.body.messages;
  const i = ms.findIndex((m) => Array.isArray(m.content) &&
                                m.content.some((b) => b.type === 'tool_result'));
  return i < 0 ? null : ms.slice(i);
}

// Waits until every body reached the model, then checks that each stands once in the
// conversation and that nothing stays parked.
async function reachedOnceEach(w, bodies) {
  for (const body of bodies) {
    try {
      await waitFor(`"${body}" in a request`,
                    () => w.turnRequests().some((r) => text(r.body).includes(body)), LONG);
    } catch (e) {
      e.message += `\nparked: ${w.parkFiles().join(' ')}\nhook log:\n${w.trace()}`;
      throw e;
    }
  }
  for (const body of bodies) {
    assert.equal(w.timesInConversation(body), 1, `"${body}" did not reach the model once`);
  }
  assert.deepEqual(w.parkFiles(), []);
}

// A session idle after one typed turn: messages are parked (their delivery turns never
// started), then `/compact` is typed. The endpoint's redrive self-send, handed back by the core
// as a stub, must bring them in without anyone typing a prompt.
async function compactDeliversParked(w, tag) {
  await w.typeLine('e2e first turn');
  const stopped = `${P} state idle tavo --session-id `;
  await waitFor('the first turn\'s Stop', () => w.kivLines().some(
      (l) => l.startsWith(stopped) && l.endsWith(' --payload-stdin')), LONG);
  const bodies = [`e2e parked before ${tag} 1`, `e2e parked before ${tag} 2`];
  for (const body of bodies) await w.deliver(body);
  assert.equal(w.parkFiles().length, 2);
  await w.typeLine('/compact');
  await waitFor('the compaction\'s rotation',
                () => w.kivLines().some((l) => l.startsWith(`${P} boundary compact tavo `)), LONG);
  await reachedOnceEach(w, bodies);
}

async function world(version) {
  return new World(version, {kivRules: KIV_RULES}).start();
}

// One `claude -p` run in a world of its own, then `check` over what it left.
async function onePrompt(version, prompt, check) {
  const w = await world(version);
  try {
    const run = await w.claudeP(prompt);
    await check({w, run, sid: w.boundSessions()[0]});
  } finally {
    w.stop();
  }
}

// Under CTest the pinned versions are installed on first use (a second run finds them cached).
if (process.env.CLAUDE_KIV_E2E_DEPS && versions().some((v) => !fs.existsSync(claudeBin(v)))) {
  spawnSync('bash', [process.env.CLAUDE_KIV_E2E_DEPS, 'claude-code'], {stdio: 'inherit'});
}

// The versions run side by side: each check has a world of its own (home, config root, model,
// tmux server), and the run takes about as long as its slowest version.
describe('Claude Code', {concurrency: true}, () => {
  for (const version of versions()) {
    const s = series(version);
    const knows = (e) => EVENTS[s].includes(e);

    // One check at a time within a version: the suite's concurrency would reach down to them.
    describe(`Claude Code ${version}`, {concurrency: 1,
                                        skip: !fs.existsSync(claudeBin(version)) &&
                                                `${claudeBin(version)} is not installed`}, () => {
      // The block the README gives for this version line, pasted verbatim into the user settings:
      // Claude Code must take it (a block naming an event it does not know disables every hook)
      // and run the hook for each event in it. One interactive session walks through them all.
      describe("the README's hooks block for this version line", () => {
        const file = settingsBlock(s);
        const events = Object.keys(JSON.parse(fs.readFileSync(file, 'utf8')).hooks);
        let w;
        before(async () => {
          w = await world(version);
          w.useSettingsFile(file);
          // 2.1.x starts in auto mode, whose safety check goes to Anthropic's servers and, behind
          // the model stand-in, stops at a dialog before every subagent or Bash call: ask instead.
          w.startInteractive(s === '2.1' ? ['--permission-mode', 'manual'] : []);
          await w.interactiveReady();
        });
        after(() => w.stop());

        test('is the block the README shows', () => {
          const block = fs.readFileSync(file, 'utf8');
          assert.ok(fs.readFileSync(README, 'utf8').includes('```json\n' + block + '```\n'),
                    `README.md does not show ${path.basename(file)} verbatim`);
        });

        test('runs the hook for every event in it', async () => {
          const runs = (e) => w.hookRuns().filter((r) => r === e).length;
          const ran = (e) => runs(e) > 0;
          const waitRan = (e, what) => waitFor(`the hook of ${e} (${what})`, () => ran(e), LONG);
          // One prompt typed once the previous one is over; `ends` is the event its turn ends with.
          const turn = async (what, line, wanted, ends = 'Stop') => {
            const before = runs(ends);
            await w.inputBoxReady();
            await w.typeLine(line);
            await waitFor(`the end of ${what}`, () => runs(ends) > before, LONG);
            for (const e of wanted.filter((x) => events.includes(x))) await waitRan(e, what);
          };
          try {
            assert.ok(ran('SessionStart'));
            await turn('a turn with a tool call', '[[tool]] read the notes',
                       ['UserPromptSubmit', 'PreToolUse', 'PostToolUse']);
            // 2.1.x fails a Read of a missing file after PreToolUse; the older lines refuse it
            // before (no PostToolUseFailure), so 2.0.x gets its failure from the Bash call below.
            if (s === '2.1') {
              await turn('a failing tool call', '[[badtool]] read a missing file',
                         ['PostToolUseFailure']);
            }
            const starts = runs('SessionStart');
            await w.inputBoxReady();
            await w.typeLine('/compact');
            await waitRan('PreCompact', '/compact');
            await waitFor('SessionStart(compact)', () => runs('SessionStart') > starts, LONG);
            await w.inputBoxReady();
            await w.typeLine('[[agent]] delegate it');
            await waitRan('SubagentStop', 'a subagent');
            if (events.includes('SubagentStart')) await waitRan('SubagentStart', 'a subagent');
            // A Bash call that changes a file and fails: every line asks permission first, which
            // is a Notification. Yes, where PostToolUseFailure is still to be seen, lets it run and
            // fail; else Escape declines it.
            await w.inputBoxReady();
            const stops = runs('Stop');
            const notes = runs('Notification');
            await w.typeLine('[[bash]] touch a file');
            await waitFor('the Notification of a permission question',
                          () => runs('Notification') > notes, LONG);
            if (events.includes('PostToolUseFailure') && !ran('PostToolUseFailure')) {
              w.tmux(['send-keys', 'Enter']);
              await waitRan('PostToolUseFailure', 'a failing Bash call');
              await waitFor('the end of the Bash turn', () => runs('Stop') > stops, LONG);
            } else {
              w.tmux(['send-keys', 'Escape']);
            }
            // Last of the turns: the failed request stays in the conversation, and 2.1.x would
            // send it again with every later prompt (a compaction included).
            if (events.includes('StopFailure')) {
              await turn('an API error', '[[apierror]] please', [], 'StopFailure');
            }
            await w.inputBoxReady();
            await w.typeLine('/exit');
            await waitRan('SessionEnd', '/exit');
          } catch (e) {
            e.message += `\nhook runs: ${w.hookRuns().join(' ')}\nhook log:\n${w.trace()}`;
            throw e;
          }
          assert.deepEqual(events.filter((e) => !ran(e)), []);
          // Behind the stand-in PATH entry runs the program itself: the session was bound.
          assert.ok(w.kivLines().some((l) => l.startsWith(`${P} bind tavo --set-session-id `)),
                    w.kivLines().join('\n'));
        });
      });

      // What this version hands its SessionStart hook, per source and mode, as the unit table of
      // host kinds has it (tests/fixtures/host-shapes): a host that changes what it sends, in a
      // way that could change the kind the hook takes it for, fails here.
      // CLAUDE_KIV_E2E_RECORD_SHAPES=1 writes the fixture from this run instead.
      test('SessionStart payloads and hook environments are the captured shapes', async () => {
        const w = new World(version, {kivRules: KIV_RULES, captureStarts: true});
        await w.start();
        const given = new Set(Object.keys(w.env({KIV_SESSION_NAME: ''})));
        const rows = [];
        const took = async (row) => {
          const n = rows.length + 1;
          const start = await waitFor(`SessionStart of ${row}`, () => w.starts()[n - 1], LONG);
          const env = start.env.filter((e) => !given.has(e) && !NOT_HOST_VARS.has(e));
          rows.push({row, source: start.source, members: start.members, env,
                     session_var: start.sessionVar});
        };
        try {
          assert.equal((await w.claudeP('e2e first turn')).status, 0);
          await took('startup -p');
          const sid = w.boundSessions()[0];
          assert.equal((await w.claudeP('e2e resumed turn', ['--resume', sid])).status, 0);
          await took('resume -p');
          w.startInteractive([], {KIV_SESSION_NAME: 'e2e-shapes'});
          await w.interactiveReady();
          await took('startup');
          await w.typeLine('e2e interactive turn');
          await waitFor('the turn in a request', () => w.turnRequests().some(
              (r) => text(r.body.messages).includes('e2e interactive turn')), LONG);
          await w.inputBoxReady();
          await w.typeLine('/compact');
          await took('compact');
          await w.inputBoxReady();
          await w.typeLine('/clear');
          await took('clear');
          w.stopInteractive();
          w.startInteractive(['--resume', sid], {KIV_SESSION_NAME: 'e2e-shapes'});
          await took('resume');
          w.stopInteractive();
          if (s === '2.1') {
            // launch's own command line for an endpoint it resumes (its permission flag left
            // out: Claude Code refuses it to root, which the test machines run as).
            w.startInteractive(['-r', sid, '-n', 'e2e-shapes'],
                               {KIV_SESSION_NAME: 'e2e-shapes'});
            await took('resume (launch)');
            w.stopInteractive();
          }
          const fixture = path.join(FIXTURES, 'host-shapes', `${version}.json`);
          const got = JSON.stringify({version, rows}, null, 2) + '\n';
          if (process.env.CLAUDE_KIV_E2E_RECORD_SHAPES) {
            fs.mkdirSync(path.dirname(fixture), {recursive: true});
            fs.writeFileSync(fixture, got);
          }
          assert.deepEqual(JSON.parse(got), JSON.parse(fs.readFileSync(fixture, 'utf8')));
        } finally {
          w.stop();
        }
      });

      // What the README warns of: a newer line's block, pasted into this version, disables every
      // hook without a word.
      for (const newer of ['2.1', '2.0'].filter((n) => Number(n) > Number(s))) {
        test(`the ${newer}.x block runs no hook at all`, async () => {
          const w = await world(version);
          try {
            w.useSettingsFile(settingsBlock(newer));
            // SessionStart and UserPromptSubmit come before the prompt's request: once that reached
            // the model, a block the version took would have run its hooks.
            const run = await w.claudeP('[[tool]] read the notes');
            assert.ok(w.turnRequests().length > 0, `the prompt never reached the model: ${run.stderr}`);
            assert.deepEqual(w.hookRuns(), []);
          } finally {
            w.stop();
          }
        });
      }

      describe('a delivered message stub as the prompt', () => {
        let w, run, sid, stub;
        before(async () => {
          w = await world(version);
          // The core delivers a message: translate parks it and types only its stub.
          const t = new Translate(w);
          const keys = await t.feed(eventLine(`<EVENT type="msg" from="brenn">${PARKED}</EVENT>`));
          t.close();
          stub = keys.find((k) => k.text !== undefined).text;
          assert.equal(w.parkFiles().length, 1);
          run = await w.claudeP(stub);
          sid = w.boundSessions()[0];
        });
        after(() => w.stop());

        test('SessionStart binds the endpoint and the brief reaches the model', () => {
          assert.equal(run.status, 0, run.stderr);
          assert.ok(sid, `no bind call: ${w.kivLines().join('\n')}`);
          const lines = w.kivLines();
          const bind = lines.indexOf(`${P} bind tavo --set-session-id ${sid}`);
          assert.ok(bind >= 0, lines.join('\n'));
          assert.ok(lines.indexOf(`${P} state idle tavo --session-id ${sid}`) > bind);
          const first = turnRequest(w, stub);
          assert.ok(first, 'no request carries the prompt');
          assert.ok(text(first.body).includes('active-perch id=\\"tavo\\"'), 'no brief');
          assert.ok(text(first.body).includes(BRIEF));
        });

        test('the parked message reaches the model and the park is empty afterwards', () => {
          assert.match(stub, /^<msg from="brenn"\/>$/);
          assert.ok(text(turnRequest(w, stub).body).includes(PARKED), 'parked body not in request');
          assert.deepEqual(w.parkFiles(), []);
        });

        test('Stop marks the endpoint idle with the turn text', () => {
          const reply = run.stdout.trim();
          assert.match(reply, /^e2e reply: /);
          const idle = w.kivCalls().filter((c) => c.argv.join(' ') ===
                                                  `${P} state idle tavo --session-id ${sid} --payload-stdin`);
          assert.equal(idle.length, 1, w.kivLines().join('\n'));
          assert.equal(idle[0].stdin, reply);
        });

        test('digest and history read the real transcript', () => {
          const file = w.transcript(sid);
          assert.ok(file, 'no transcript');
          const history = w.claudeKiv(['history', '--session', sid, '--config-dir', w.config]);
          assert.equal(history.status, 0, history.stderr);
          assert.equal(history.stdout, fs.readFileSync(file, 'utf8'));
          const digest = w.claudeKiv(['digest', '--session', sid, '--config-dir', w.config]);
          assert.equal(digest.status, 0, digest.stderr);
          const records = digest.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
          const inputs = records.filter((r) => r.role === 'input').map((r) => r.text).join('\n');
          // 2.0.x writes no hook context into a -p transcript, so there the stub stays the input.
          if (s === '2.0') assert.equal(inputs, stub);
          else assert.ok(inputs.includes(PARKED), `the delivered message is not an input: ${digest.stdout}`);
          assert.ok(records.some((r) => r.role === 'agent' && r.text === run.stdout.trim()),
                    digest.stdout);
        });

        test('events the hook does not handle stay quiet', () => {
          assert.doesNotMatch(w.trace(), /unknown|error:/i);
        });

        test('SessionStart exports through CLAUDE_ENV_FILE, or says this version gives none', () => {
          // 1.0.x hands its hooks no environment file; 2.0 and later do, for SessionStart.
          const none = /SKIPPED export — this Claude Code version gives its hooks no environment file/;
          if (s === '1.0') assert.match(w.trace(), none);
          else assert.doesNotMatch(w.trace(), /SKIPPED export/);
        });
      });

      test('a tool call: PreToolUse marks the endpoint busy and its context reaches the request',
           () => onePrompt(version, '[[tool]] read the notes', ({w, run, sid}) => {
        assert.equal(run.status, 0, run.stderr);
        assert.match(run.stdout, /e2e closing text after the tool/);
        const lines = w.kivLines();
        const prompt = lines.indexOf(`${P} state busy tavo --session-id ${sid} --payload-stdin`);
        const busy = lines.indexOf(`${P} state busy tavo --session-id ${sid}`, prompt + 1);
        assert.ok(busy > prompt, `no PreToolUse busy mark: ${lines.join('\n')}`);
        // Only 2.1.x hands a PreToolUse hook's additionalContext to the model.
        if (s !== '2.1') return;
        const later = w.turnRequests().map(afterToolResult).find(Boolean);
        assert.ok(later, 'no request after the tool result');
        assert.ok(text(later).includes(POLLED), `PreToolUse context missing: ${text(later)}`);
      }));

      // A message parked in the middle of a turn (the stand-in core parks it when the prompt's hook
      // polls, after that hook's drain): 2.1.x takes it at the tool call; 2.0.x and 1.0.x drop
      // PreToolUse context, so there it must stay parked until the next prompt.
      test('a message parked mid-turn reaches the model', async () => {
        const w = await world(version);
        try {
          const park = path.join(w.home, '.kiv-claude', 'msgpark', 'tavo', '1700000000001-000000.park');
          const rules = [{tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'poll'], stdout: '',
                          files: {[park]: `<EVENT type="msg" from="brenn">${MID_TURN}</EVENT>`}},
                         ...KIV_RULES];
          w.setKivRules(rules);
          const run = await w.claudeP('[[tool]] read the notes');
          assert.equal(run.status, 0, run.stderr);
          if (s === '2.1') {
            const later = w.turnRequests().map(afterToolResult).find(Boolean);
            assert.ok(text(later).includes(MID_TURN), `not handed over at the tool call: ${text(later)}`);
            return;
          }
          assert.ok(!text(w.requests()).includes(MID_TURN));
          assert.deepEqual(w.parkFiles(), [path.basename(park)]);
          // The endpoint's next prompt, in a run of its own (1.0.x binds a `--continue` run to a new
          // session id that its prompt's payload does not carry).
          const next = await w.claudeP(NEXT_PROMPT);
          assert.equal(next.status, 0, next.stderr);
          const request = turnRequest(w, NEXT_PROMPT);
          assert.ok(request, 'no request carries the next prompt');
          assert.ok(text(request.body).includes(MID_TURN), 'the parked message missed the next prompt');
        } finally {
          w.stop();
        }
      });

      // 2.0.x sends no PostToolUseFailure for a call its input check refuses (a Read of a file
      // that does not exist), which is the failing call the model stand-in makes.
      test('a failing tool call: PostToolUseFailure is logged and heals nothing',
           {skip: s !== '2.1' && 'no PostToolUseFailure for this call'},
           () => onePrompt(version, '[[badtool]] read a missing file', ({w, run}) => {
        assert.equal(run.status, 0, run.stderr);
        assert.match(w.trace(), /POST_TOOL_USE_FAILURE is_interrupt=false sid_in_payload=true/);
      }));

      test('a subagent: SubagentStart and SubagentStop start and stop its worker',
           {skip: !knows('SubagentStart') && 'this version has no SubagentStart'},
           () => onePrompt(version, '[[agent]] delegate it', ({w, run, sid}) => {
        assert.equal(run.status, 0, run.stderr);
        const starts = w.kivCalls().map((c) => c.argv).filter(
            (a) => a[3] === 'worker-start' && a.includes('general-purpose'));
        assert.equal(starts.length, 1, w.kivLines().join('\n'));
        const a = starts[0];
        assert.deepEqual(a.slice(0, 6), [...P.split(' '), 'worker-start', 'tavo', '--session-id']);
        assert.equal(a[6], sid);
        const agent = a[a.indexOf('--agent-id') + 1];
        assert.ok(w.kivLines().includes(`${P} worker-stop tavo-w1 --session-id ${sid}`));
        // The map file was written at the start and deleted by the stop.
        const map = path.join(w.home, '.kiv-claude', 'state', 'worker', `${agent}.wid`);
        assert.equal(fs.existsSync(map), false);
      }));

      // The interactive program: in -p mode Claude Code ends the StopFailure hook's process group
      // within some 35 ms, so its heal is only seen here. translate's keystrokes drive the 2.1.x
      // input box only: 2.0.x types ctrl+s (the draft stash) into the prompt as a control
      // character, so `/clear` goes to the model as a prompt, and 1.0.x takes the enter as the
      // choice in its command menu and waits for another; neither has StopFailure.
      describe('the interactive program',
               {skip: s !== '2.1' && "translate's keystrokes do not drive this version's input box"},
               () => {
        let w, first;
        before(async () => {
          w = await world(version);
          w.startInteractive();
          first = await w.interactiveReady();
        });
        after(() => w.stop());

        test("a failing API call gives StopFailure's heal", async () => {
          await w.typeKeystrokes([{text: '[[apierror]] please'}, {delay_ms: 100}, {key: 'enter'}]);
          await waitFor('the StopFailure heal', () => w.trace().includes('RECEIVE_HEAL (StopFailure)'),
                        LONG);
          assert.match(w.trace(), /STOP_FAILURE error_type="unknown" sid_in_payload=true/);
          const idle = `${P} state idle tavo --session-id ${first}`;
          await waitFor('the heal idle mark', () => {
            const lines = w.kivLines();
            return lines.lastIndexOf(idle) >
                   lines.indexOf(`${P} state busy tavo --session-id ${first} --payload-stdin`);
          }, LONG);
        });

        test('/clear: SessionStart(clear) rotates the endpoint and the wake fires', async () => {
          const t = new Translate(w);
          try {
            // The agent armed the boundary: its self-send comes back through translate as /clear.
            await w.typeKeystrokes(await t.feed(eventLine(directiveFrame({wake_arm: 'v1'}))));
            const second = await waitFor('the boundary rotation', () => w.boundSessions()[1], LONG);
            assert.notEqual(second, first);
            const fire = `send --from tavo tavo --json-payload {"wake_fire":"v1"} --force-native`;
            await waitFor('the wake fire', () => w.kivLines().includes(fire), LONG);
            const lines = w.kivLines();
            const boundary = lines.indexOf(
                `${P} boundary clear tavo --to-session-id ${second} --session-id ${first}`);
            assert.ok(boundary >= 0, lines.join('\n'));
            assert.ok(lines.includes(`${P} session-end tavo --session-id ${first}`), lines.join('\n'));
            assert.ok(lines.indexOf(`${P} state idle tavo --session-id ${second}`) > boundary);
            assert.ok(lines.indexOf(fire) > boundary);
            // The core hands the wake fire back: translate types the wake stub, whose prompt gets
            // the wake directive.
            await w.typeKeystrokes(await t.feed(eventLine(directiveFrame({wake_fire: 'v1'}))));
            await waitFor('the wake directive in a request', () => w.turnRequests().some(
                (r) => text(r.body).includes('Proceed with next steps')), LONG);
          } finally {
            t.close();
          }
        });
      });

      // Claude Code hands what SessionStart exports to the Bash tool only, never to later hooks:
      // the prompt of a session without an endpoint must still not look activated mid-flight.
      test('a session without an endpoint is seeded once and never told it started late',
           async () => {
        const w = await world(version);
        try {
          const run = await w.claudeP('e2e plain question', [], {KIV_ENDPOINT_ID: ''});
          assert.equal(run.status, 0, run.stderr);
          const seeds = w.kivLines().filter((l) => l.startsWith('api seed '));
          assert.equal(seeds.length, 1, w.kivLines().join('\n'));
          const all = text(w.requests());
          assert.ok(all.includes('e2e plain question'), 'the prompt never reached the model');
          assert.ok(!all.includes('zaru_late_activation'), 'a late-activation block reached the model');
          assert.doesNotMatch(w.trace(), /LATE_ACTIVATION/);
        } finally {
          w.stop();
        }
      });

      test('an interactive session without an endpoint is seeded once and never told it started late',
           async () => {
        const w = await world(version);
        try {
          w.startInteractive([], {KIV_ENDPOINT_ID: ''});
          await waitFor('the seed', () => w.kivLines().some((l) => l.startsWith('api seed ')), LONG);
          await w.inputBoxReady();
          await w.typeLine('e2e plain interactive question');
          await waitFor('the prompt in a request', () => w.turnRequests().some(
              (r) => text(r.body).includes('e2e plain interactive question')), LONG);
          await waitFor('the reply on screen', () => w.pane().includes('e2e reply:'), LONG);
          const lines = w.kivLines();
          assert.equal(lines.filter((l) => l.startsWith('api seed ')).length, 1, lines.join('\n'));
          assert.ok(!lines.some((l) => / tavo( |$)/.test(l)), `an endpoint call: ${lines.join('\n')}`);
          assert.ok(!text(w.requests()).includes('zaru_late_activation'),
                    'a late-activation block reached the model');
          assert.doesNotMatch(w.trace(), /LATE_ACTIVATION/);
        } finally {
          w.stop();
        }
      });

      // 2.1.x writes a compaction's transcript record only after SessionStart(compact): the trigger
      // comes from PreCompact. An automatic compaction inside a turn leaves the endpoint busy.
      test('an auto compaction inside a turn leaves the endpoint busy',
           {skip: s !== '2.1' && 'the compaction trigger reaches the hook through PreCompact on 2.1.x'},
           async () => {
        const w = await world(version);
        try {
          // A turn of history first: a session of one prompt has nothing to compact.
          assert.equal((await w.claudeP('e2e first turn')).status, 0);
          const run = await w.claudeP('[[bigtool]] read the notes', ['--continue'],
                                {CLAUDE_CODE_AUTO_COMPACT_WINDOW: '200000'});
          assert.equal(run.status, 0, run.stderr);
          const lines = w.kivLines();
          const compacted = lines.findIndex((l) => l.startsWith(`${P} boundary compact tavo `));
          assert.ok(compacted >= 0, `no compaction: ${lines.join('\n')}`);
          assert.match(w.trace(), /compact\(tavo\) trigger=auto/);
          const sid = lines[compacted].split(' ')[lines[compacted].split(' ').indexOf('--to-session-id') + 1];
          // Only the turn's own Stop marks it idle, with the turn's text.
          assert.deepEqual(lines.slice(compacted).filter((l) => l.includes(' state idle ')),
                           [`${P} state idle tavo --session-id ${sid} --payload-stdin`]);
        } finally {
          w.stop();
        }
      });

      // The interactive program on the versions translate's keystrokes do not drive: the world
      // types the stubs as a line of their own, as the core's typist does there.
      describe('the interactive program with the hook registered as the README says',
               {skip: s === '2.1' && 'the interactive checks of 2.1.x are above'}, () => {
        let w;
        before(async () => {
          w = await world(version);
          w.startInteractive();
          await w.interactiveReady();
          w.relaySelfSends();
        });
        after(() => w.stop());

        test('a manual /compact with two messages parked delivers each once without a typed prompt',
             async () => {
          await compactDeliversParked(w, 'the compaction');
          // PreCompact ran and recorded the trigger for SessionStart(compact).
          assert.doesNotMatch(w.trace(), /UNDETERMINED/);
        });

        // These versions fold a line typed while the agent works into the running turn (the model
        // sees "The user sent the following message: <stub>") and start the next turn with the
        // queued lines without a UserPromptSubmit: the stubs' messages stay parked after the turn.
        test('three messages whose stubs are typed mid-turn reach the model once each after the turn',
             async () => {
          w.clearPark();
          await w.typeLine('[[gated]] [[tool]] e2e held turn');
          await waitFor('the held turn\'s request', () => w.turnRequests().some(
              (r) => text(r.body.messages).includes('e2e held turn')), LONG);
          const bodies = [1, 2, 3].map((n) => `e2e typed mid-turn ${n}`);
          for (const body of bodies) await w.typeKeystrokes(await w.deliver(body));
          w.openGate(0);
          w.openGate(1);
          await reachedOnceEach(w, bodies);
        });
      });

      // A session registered before PreCompact was: the trigger cannot be told at SessionStart
      // (these versions write the compaction record after it), and a manual compaction must still
      // bring the parked messages in.
      describe('a manual /compact with the hook registered without PreCompact',
               {skip: s === '2.1' && 'PreCompact decides the trigger on 2.1.x'}, () => {
        let w;
        before(async () => {
          w = new World(version, {kivRules: KIV_RULES,
                                  events: EVENTS[s].filter((e) => e !== 'PreCompact')});
          await w.start();
          w.startInteractive();
          await w.interactiveReady();
          w.relaySelfSends();
        });
        after(() => w.stop());

        test('delivers each of two parked messages once without a typed prompt',
             () => compactDeliversParked(w, 'the undetermined compaction'));
      });

      // 2.0.x typed with every key translate answers, ctrl+s included, and with the rename the
      // first Stop asks for typed too (2.0.x knows no /color: a line typed right behind it may be
      // lost). A redrive whose stub never became a turn is asked for again at the next idle
      // signal, which 2.0.x gives a minute into an idle prompt.
      describe('the first turns of an interactive 2.0.x session, typed key for key',
               {skip: s !== '2.0' && 'checked on 2.0.x, whose first Stop loses lines to /color'},
               () => {
        const held = async (w, prompt, bodies) => {
          await w.typeLine(`[[gated]] [[tool]] ${prompt}`);
          await waitFor('the held turn\'s request', () => w.turnRequests().some(
              (r) => text(r.body.messages).includes(prompt)), LONG);
          for (const body of bodies) await w.typeKeystrokes(await w.deliver(body));
          w.openGate(0);
          w.openGate(1);
        };
        const start = async ({drop = 0, renames = true} = {}) => {
          const w = new World(version, {
            kivRules: [{tool: 'kiv',
                        args: ['adapter', 'get-string', 'claude-kiv', 'session_color'],
                        stdout: 'blue\n'}, ...KIV_RULES],
            everyKey: true});
          await w.start();
          w.startInteractive([], {KIV_SESSION_NAME: 'e2e-tavo'});
          await w.interactiveReady();
          w.relaySelfSends({drop, renames});
          return w;
        };

        test('three stubs folded into the first turn deliver each message once without a typed prompt',
             async () => {
          const w = await start();
          try {
            const bodies = [1, 2, 3].map((n) => `e2e folded into the first turn ${n}`);
            await held(w, 'e2e held first turn', bodies);
            await reachedOnceEach(w, bodies);
            assert.match(w.trace(), /Stop\(tavo\) park redrive self-send SENT for 3 parked messages \(ask 1 of 3\)/);
          } finally {
            w.stop();
          }
        });

        test('a redrive the host drops is asked for again at the next idle signal', async () => {
          // Without the rename typed: a /color that 2.0.x once took as a prompt would drain
          // the park in a turn of its own.
          const w = await start({drop: 1, renames: false});
          try {
            const body = 'e2e behind a dropped redrive';
            await held(w, 'e2e held turn before a dropped redrive', [body]);
            await waitFor('the idle notification\'s second ask', () =>
              /Notification\(idle_prompt\)\(tavo\) park redrive self-send SENT for 1 parked message \(ask 2 of 3\)/
                  .test(w.trace()), 240000);
            await reachedOnceEach(w, [body]);
            assert.match(w.trace(), /Stop\(tavo\) park redrive self-send SENT for 1 parked message \(ask 1 of 3\)/);
            // The dropped stub's notice and the asked one's came with the message: no turn for
            // them alone.
            assert.deepEqual(w.relayed.length, 2);
          } finally {
            w.stop();
          }
        });
      });

      test('a park filled while no session ran reaches the model after --resume',
           {skip: s !== '2.1' && 'checked where the interactive program is driven by translate'},
           async () => {
        const w = await world(version);
        try {
          assert.equal((await w.claudeP('e2e first turn')).status, 0);
          const sid = w.boundSessions()[0];
          const bodies = ['e2e parked while nothing ran 1', 'e2e parked while nothing ran 2'];
          for (const body of bodies) await w.deliver(body);
          w.startInteractive(['--resume', sid]);
          w.relaySelfSends();
          assert.equal(await w.interactiveReady(), sid);
          await reachedOnceEach(w, bodies);
          // Asked by the resume's own SessionStart: no wait for a host before 2.1.
          assert.match(w.trace(), /bind\(resume\)\(tavo\) park redrive self-send SENT for 2 parked messages/);
          assert.doesNotMatch(w.trace(), /WAIT — this host/);
        } finally {
          w.stop();
        }
      });

      // A resumed print-mode run is the endpoint's session like any other: its prompt drains
      // what was parked while nothing ran (1.0.x names another session at SessionStart(resume)
      // than at the prompt: the prompt's hook takes custody over first).
      test('a claude -p --resume run drains the park into its turn', async () => {
        const w = await world(version);
        try {
          assert.equal((await w.claudeP('e2e first turn')).status, 0);
          const sid = w.boundSessions()[0];
          const body = 'e2e parked before a resumed -p run';
          await w.deliver(body);
          assert.equal((await w.claudeP('e2e resumed turn', ['--resume', sid])).status, 0);
          assert.equal(w.boundSessions().at(-1), sid);
          assert.equal(w.timesInConversation(body), 1);
          assert.deepEqual(w.parkFiles(), []);
          assert.doesNotMatch(w.trace(), /no custody proof/);
        } finally {
          w.stop();
        }
      });

      // A `-p` start with a message parked: 2.1.x names no `model` there, and is still no older
      // host (the redrive is asked at once, nothing waits, no older-host record); the older lines
      // wait for the host to take input.
      test('a -p start is taken for the kind of host it runs on', async () => {
        const w = await world(version);
        try {
          await w.deliver('e2e parked before a -p start');
          assert.equal((await w.claudeP('e2e plain -p turn')).status, 0);
          const record = path.join(w.home, '.kiv-claude', 'state', 'host', 'tavo.older');
          if (s === '2.1') {
            assert.match(w.trace(), /bind\(startup\)\(tavo\) park redrive self-send SENT/);
            assert.doesNotMatch(w.trace(), /WAIT — this host|RENAME_SKIP:older-host/);
            assert.equal(fs.existsSync(record), false);
          } else {
            assert.match(w.trace(), /bind\(startup\) tavo: 1 parked message WAIT — this host/);
            assert.ok(fs.existsSync(record), 'no older-host record');
          }
        } finally {
          w.stop();
        }
      });

      // Every wake loop's /clear on 2.1.x: the cleared session gets its name and colour back
      // through the boundary rename, typed into it as translate answers the directive.
      test('a named session\'s /clear asks for its rename and colour',
           {skip: s !== '2.1' && 'older hosts name no sessions (checked below)'}, async () => {
        const NAME = 'tavo after a clear';
        const w = new World(version, {
          kivRules: [{tool: 'kiv', args: ['adapter', 'get-string', 'claude-kiv', 'session_color'],
                      stdout: 'blue\n'}, ...KIV_RULES]});
        await w.start();
        try {
          w.startInteractive([], {KIV_SESSION_NAME: NAME});
          const first = await w.interactiveReady();
          await w.typeLine('/clear');
          const second = await waitFor('the boundary rotation', () => w.boundSessions()[1], LONG);
          assert.notEqual(second, first);
          const rename = `send --from tavo tavo --json-payload ${JSON.stringify(
              {rename: 'v1', name: NAME, color: 'blue'})} --force-native`;
          await waitFor('the boundary rename', () => w.kivLines().includes(rename), LONG);
          const lines = w.kivLines();
          assert.ok(lines.indexOf(rename) > lines.indexOf(
              `${P} boundary clear tavo --to-session-id ${second} --session-id ${first}`),
                    lines.join('\n'));
          assert.doesNotMatch(w.trace(), /RENAME_SKIP/);
          // The core hands both back: translate keeps the rename and types it with the wake.
          const t = new Translate(w);
          try {
            await w.typeKeystrokes(await t.feed(eventLine(directiveFrame(
                {rename: 'v1', name: NAME, color: 'blue'}))));
            await w.typeKeystrokes(await t.feed(eventLine(directiveFrame({wake_fire: 'v1'}))));
          } finally {
            t.close();
          }
          await waitFor('the name in the cleared session\'s transcript', () => {
            const f = w.transcript(second);
            return f && fs.readFileSync(f, 'utf8').includes(NAME);
          }, LONG);
        } finally {
          w.stop();
        }
      });

      // Claude Code before 2.1 takes typed input only seconds after its SessionStart: a stub
      // typed earlier stayed in its box, and translate's leading ctrl+s froze the terminal. The
      // redrive of what was parked is asked once the host takes input, typed as translate answers
      // it, and the session still takes a typed prompt afterwards. (The test command runs this
      // beside the unit cases: on two cores the hosts draw their first screen past 13 s.)
      describe('an older host started with messages parked',
               {skip: s === '2.1' && '2.1.x takes the redrive at its start (checked above)'}, () => {
        async function startAndDeliver(w, args, bodies) {
          w.everyKey = true;
          w.startInteractive(args);
          w.relaySelfSends();
          await w.interactiveReady();
          await reachedOnceEach(w, bodies);
          assert.equal(w.relayed.length, 1, `redrives relayed: ${w.relayed.join(' | ')}`);
          await w.typeLine('e2e typed after the redrive');
          await waitFor('the typed prompt in a request', () => w.turnRequests().some(
              (r) => text(r.body.messages).includes('e2e typed after the redrive')), LONG);
          // The hook sees the terminal the host runs in, and waits until it reads keys: a loaded
          // machine lets the host draw its first screen only after its warm-up and the fixed wait.
          assert.match(w.trace(),
                       /parked messages WAIT — this host.* once its terminal \/dev\/\S+ reads keys/);
        }

        test('a park filled before the first start reaches the model once', async () => {
          const w = await world(version);
          try {
            const bodies = ['e2e parked before the start 1', 'e2e parked before the start 2'];
            for (const body of bodies) await w.deliver(body);
            await startAndDeliver(w, [], bodies);
          } finally {
            w.stop();
          }
        });

        // 1.0.x reports a fresh session id at SessionStart(resume) and the resumed one at every
        // later hook: the redrive's stub, the first of those hooks, takes the endpoint's custody
        // over to the resumed id before it drains.
        test('a park filled while the session was down reaches the model once after --resume',
             async () => {
          const w = await world(version);
          try {
            assert.equal((await w.claudeP('e2e first turn')).status, 0);
            const sid = w.boundSessions()[0];
            const bodies = ['e2e parked while down 1', 'e2e parked while down 2'];
            for (const body of bodies) await w.deliver(body);
            await startAndDeliver(w, ['--resume', sid], bodies);
            assert.equal(w.boundSessions().at(-1), sid);
            if (s === '1.0') assert.match(w.trace(), /took custody over from/);
            assert.doesNotMatch(w.trace(), /no custody proof/);
          } finally {
            w.stop();
          }
        });
      });

      // The spawn rename: typed as /rename (and /color) into 2.1.x, never asked of the older
      // hosts, which answer both as unknown commands or take them for a prompt.
      test('a named session is renamed on 2.1.x and nothing of a rename reaches an older host',
           async () => {
        const NAME = 'tavo at e2e';
        const w = await world(version);
        try {
          w.everyKey = true;
          w.startInteractive([], {KIV_SESSION_NAME: NAME});
          const sid = await w.interactiveReady();
          await w.typeLine('e2e first named turn');
          await waitFor('the first turn\'s Stop', () => w.kivLines().some(
              (l) => l === `${P} state idle tavo --session-id ${sid} --payload-stdin`), LONG);
          const renames = () => w.kivCalls().filter(
              (c) => c.argv.includes('--json-payload') && c.argv.some((a) => a.includes('"rename"')));
          if (s === '2.1') {
            const call = await waitFor('the rename directive', () => renames()[0], LONG);
            const directive = JSON.parse(call.argv[call.argv.indexOf('--json-payload') + 1]);
            assert.equal(directive.name, NAME);
            const t = new Translate(w);
            try {
              await w.typeKeystrokes(await t.feed(eventLine(directiveFrame(directive))));
            } finally {
              t.close();
            }
            await waitFor('the name in the transcript', () => {
              const f = w.transcript(sid);
              return f && fs.readFileSync(f, 'utf8').includes(NAME);
            }, LONG);
            return;
          }
          // A second turn, typed after the first one's turn end (where the rename would be asked).
          await w.typeLine('e2e second named turn');
          await waitFor('the second turn in a request', () => w.turnRequests().some(
              (r) => text(r.body.messages).includes('e2e second named turn')), LONG);
          assert.deepEqual(renames(), []);
          assert.match(w.trace(), /RENAME_SKIP:older-host/);
          assert.doesNotMatch(w.pane(), /Unknown slash command/);
          for (const r of w.turnRequests()) {
            assert.doesNotMatch(text(r.body.messages), /\/rename|\/color/);
          }
        } finally {
          w.stop();
        }
      });

      // The core refuses the rotation of a /clear, then stays away while a turn makes rounds of
      // parallel tool calls; once it is back the first hook registers the session.
      describe('a rotation outage during a turn with parallel tool calls',
               {skip: s !== '2.1' && "translate's keystrokes do not drive this version's input box"},
               () => {
        const REFUSE = {tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'boundary'],
                        stderr: 'e2e core is away\n', exit: 3};
        // The outage's length is the claim: long enough that a retry budget counted in hook calls
        // runs out in it.
        const OUTAGE_MS = 30000;
        let w;
        before(async () => {
          w = new World(version, {kivRules: [REFUSE, ...KIV_RULES]});
          await w.start();
          w.startInteractive();
          await w.interactiveReady();
        });
        after(() => w.stop());

        test('recovers at the first hook after the core is back', async () => {
          const first = w.boundSessions()[0];
          await w.typeLine('/clear');
          await waitFor('the refused rotation', () => w.trace().includes('rotation FAILED'), LONG);
          const down = Date.now();
          const second = w.boundSessions()[1];
          assert.notEqual(second, first);
          // A round is over once its tool results reach the model: all its hooks have run.
          const result = (round) => new RegExp(`"tool_use_id":"toolu_e2e_\\d+_parg_${round}"`);
          const roundDone = (round) => w.turnRequests().some(
              (r) => result(round).test(text(r.body.messages)));
          await w.typeLine('[[gated]] [[parallel]] e2e parallel turn');
          // Two rounds of four parallel calls while the core is away.
          for (const round of [0, 1]) {
            w.openGate(round);
            await waitFor(`the tool calls of round ${round}`, () => roundDone(round), LONG);
          }
          await waitFor('the end of the outage', () => Date.now() - down >= OUTAGE_MS, LONG);
          const rotation = `${P} boundary clear tavo --to-session-id ${second} --session-id ${first}`;
          const triedAway = w.kivLines().filter((l) => l === rotation).length;
          w.setKivRules(KIV_RULES);
          const back = w.kivLines().length;
          // The first hooks after the core is back: the third round's.
          w.openGate(2);
          await waitFor('the tool calls of round 2', () => roundDone(2), LONG);
          const after = w.kivLines().slice(back);
          assert.ok(after.includes(rotation),
                    `no rotation at the first hooks after the core came back (${triedAway} tries ` +
                    `while it was away):\n${after.join('\n')}\nhook log:\n${w.trace()}`);
          assert.match(w.trace(), /ACCEPTED/);
          // The hook whose retry was taken tells the agent it is perched after all.
          const handed = w.turnRequests().find((r) => result(2).test(text(r.body.messages)));
          assert.ok(text(handed.body.messages).includes('active-perch id=\\"tavo\\"'),
                    'the agent was not told that it is perched');
          assert.equal(fs.readFileSync(path.join(w.home, '.kiv-claude', 'state', 'session', 'tavo.sid'),
                                       'utf8').trim(), second);
          w.openGate(3);
          const stopped = `${P} state idle tavo --session-id ${second} --payload-stdin`;
          await waitFor('the turn\'s Stop', () => w.kivLines().includes(stopped), LONG);
        });
      });

      describe('a /clear whose rotation the core refuses',
               {skip: s !== '2.1' && "translate's keystrokes do not drive this version's input box"},
               () => {
        const REFUSE = {tool: 'kiv', args: ['api', '--adapter', 'claude-kiv', 'boundary'],
                        stderr: 'e2e core refuses the rotation\n', exit: 3};
        let w;
        before(async () => {
          w = new World(version, {kivRules: [REFUSE, ...KIV_RULES]});
          await w.start();
          w.startInteractive();
          await w.interactiveReady();
        });
        after(() => w.stop());

        test('is retried by the next prompt, whose delivery then drains, and the wake follows',
             async () => {
          const t = new Translate(w);
          try {
            const first = w.boundSessions()[0];
            await w.typeKeystrokes(await t.feed(eventLine(directiveFrame({wake_arm: 'v1'}))));
            await waitFor('the refused rotation', () => w.trace().includes('rotation FAILED'), LONG);
            // SessionStart is over once it has fetched the last text of its brief.
            await waitFor('the end of SessionStart(clear)', () => {
              const lines = w.kivLines();
              const refused = lines.findIndex((l) => l.startsWith(`${P} boundary clear `));
              return lines.slice(refused).some((l) => l.endsWith(' briefs.endpoint-list'));
            }, LONG);
            const second = w.boundSessions()[1];
            assert.notEqual(second, first);
            const fire = `send --from tavo tavo --json-payload {"wake_fire":"v1"} --force-native`;
            assert.ok(!w.kivLines().includes(fire), 'the wake fired into an unregistered session');
            // The core takes rotations again; a message arrives for the new session.
            w.setKivRules(KIV_RULES);
            const body = 'e2e parked after the refused clear 6620';
            await w.typeKeystrokes(
                await t.feed(eventLine(`<EVENT type="msg" from="brenn">${body}</EVENT>`)));
            await waitFor('the parked body in a request',
                          () => w.turnRequests().some((r) => text(r.body).includes(body)), LONG);
            const lines = w.kivLines();
            const rotation = `${P} boundary clear tavo --to-session-id ${second} --session-id ${first}`;
            assert.ok(lines.indexOf(rotation) < lines.lastIndexOf(rotation), lines.join('\n'));
            assert.ok(lines.indexOf(fire) > lines.lastIndexOf(rotation), lines.join('\n'));
            assert.deepEqual(w.parkFiles(), []);
          } finally {
            t.close();
          }
        });
      });
    });
  }
});
