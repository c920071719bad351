// curl as the service's client for a streamed answer, over HTTP/1.1 and over
// HTTP/2 with prior knowledge: the bytes it gets are the bytes the upstream sent.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { streamEvents } from './support/chat_answers.mjs';
import { MockUpstream } from './support/mock_upstream.mjs';
import { Service } from './support/service.mjs';

const run = promisify(execFile);
const MODEL = 'gpt-realclient';

// Runs curl; its failure shows its exit code and what it printed.
async function curl(args) {
  try {
    return await run('curl', args, { encoding: 'buffer', maxBuffer: 1 << 20 });
  } catch (error) {
    throw new Error(`curl exited with ${error.code}: ${error.stderr} ${error.stdout}`);
  }
}

// The head curl printed with --dump-header: status line, then lower-cased names.
function parseHead(text) {
  const [statusLine, ...lines] = text.trim().split('\r\n');
  const headers = new Map();
  for (const line of lines) {
    const colon = line.indexOf(':');
    headers.set(line.slice(0, colon).toLowerCase(), line.slice(colon + 1).trim());
  }
  return { statusLine: statusLine.trimEnd(), headers };
}

describe('curl streaming through the service', () => {
  let mock;
  let service;
  let dir;

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'lorvanta-curl-'));
    mock = await MockUpstream.start();
    service = await Service.start({ upstreamUrl: mock.baseUrl });
  });

  after(async () => {
    await service?.stop();
    await mock?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  let mark;
  beforeEach(() => {
    mock.clearScript();
    mark = mock.mark();
  });
  afterEach(() => {
    assert.equal(mock.scriptedLeft(), 0, 'every scripted answer was asked for');
    assert.ok(service.running(), `the service ended:\n${service.output}`);
  });

  const cases = [
    { name: 'HTTP/1.1', option: '--http1.1', statusLine: 'HTTP/1.1 200 OK' },
    { name: 'HTTP/2 with prior knowledge', option: '--http2-prior-knowledge', statusLine: 'HTTP/2 200' },
  ];
  for (const row of cases) {
    it(`${row.name}: the event stream arrives byte for byte`, async () => {
      mock.answerStream(
        streamEvents(MODEL, ['One ', 'two ', 'three.'], { prompt_tokens: 5, completion_tokens: 3, total_tokens: 8 }),
      );
      const body = JSON.stringify({ model: MODEL, messages: [{ role: 'user', content: 'Count' }], stream: true });

      const headFile = path.join(dir, 'head.txt');
      const { stdout } = await curl([
        '--silent',
        '--show-error',
        '--fail-with-body',
        '--no-buffer',
        '--max-time',
        '60',
        row.option,
        '--dump-header',
        headFile,
        '--header',
        'content-type: application/json',
        '--header',
        'authorization: Bearer sk-curl',
        '--data-binary',
        body,
        service.chatUrl,
      ]);

      const head = parseHead(await readFile(headFile, 'latin1'));
      assert.equal(head.statusLine, row.statusLine);
      assert.equal(head.headers.get('content-type'), 'text/event-stream');
      assert.equal(head.headers.get('cache-control'), 'no-cache');
      assert.equal(head.headers.get('x-accel-buffering'), 'no');
      assert.equal(stdout.toString('latin1'), Buffer.from(mock.streamsSent.at(-1)).toString('latin1'));
      const received = mock.requestsSince(mark);
      assert.equal(received.length, 1, 'requests the upstream received');
      const [sent] = received;
      assert.equal(sent.headers.authorization, 'Bearer sk-curl');
      assert.equal(
        sent.body,
        '{"model":"gpt-realclient","messages":[{"role":"user","content":"Count"}],"stream":true,' +
          '"stream_options":{"include_usage":true}}',
      );
    });
  }
});
