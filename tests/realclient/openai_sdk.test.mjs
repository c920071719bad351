// The official OpenAI SDK for Node as the service's client, against a mock
// upstream: what the SDK gets back, and what the upstream received for it.

import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import OpenAI from 'openai';

import { completion, rateLimitBody, streamEvents } from './support/chat_answers.mjs';
import { MockUpstream } from './support/mock_upstream.mjs';
import { freePort, Service } from './support/service.mjs';

const MODEL = 'gpt-realclient';
const KEYED_MODEL = 'keyed-model';
const DOWN_MODEL = 'down-model';
const CLIENT_KEY = 'sk-realclient-client';
const UPSTREAM_KEY = 'sk-realclient-upstream';
const UPSTREAM_AGENT = 'lorvanta-realclient/1';

// Headers the outgoing request may carry besides the ones the test expects:
// those of the message framing itself, and libcurl's own "accept: */*"
// (not the client's: the SDK sends "accept: application/json").
const FRAMING_HEADERS = ['host', 'content-length'];
const OUTGOING_CLIENT_DEFAULTS = { accept: '*/*' };

function assertUpstreamHeaders(request, expected) {
  assert.equal(request.method, 'POST');
  assert.equal(request.path, '/v1/chat/completions');
  const wanted = { 'content-type': 'application/json', ...expected };
  const allowed = new Set([...FRAMING_HEADERS, ...Object.keys(OUTGOING_CLIENT_DEFAULTS), ...Object.keys(wanted)]);
  const extra = Object.keys(request.headers).filter((name) => !allowed.has(name));
  assert.deepEqual(extra, [], `headers sent upstream beyond the expected ones: ${JSON.stringify(request.headers)}`);
  for (const [name, value] of Object.entries(wanted)) assert.equal(request.headers[name], value, name);
  for (const [name, value] of Object.entries(OUTGOING_CLIENT_DEFAULTS)) {
    if (name in request.headers) assert.equal(request.headers[name], value, name);
  }
}

describe('OpenAI SDK through the service', () => {
  let mock;
  let service;
  let client;
  let mark;

  // The one request the upstream received since the test began.
  function onlyRequest() {
    const received = mock.requestsSince(mark);
    assert.equal(received.length, 1, 'requests the upstream received');
    return received[0];
  }

  before(async () => {
    mock = await MockUpstream.start();
    const downPort = await freePort();
    service = await Service.start({
      upstreamUrl: mock.baseUrl,
      upstreams: [
        '  - name: "keyed"',
        `    url: "${mock.baseUrl}"`,
        `    api_key: "${UPSTREAM_KEY}"`,
        `    user_agent: "${UPSTREAM_AGENT}"`,
        `    models: ["${KEYED_MODEL}"]`,
        '  - name: "down"',
        `    url: "http://127.0.0.1:${downPort}/v1"`,
        `    models: ["${DOWN_MODEL}"]`,
      ].join('\n'),
    });
    client = new OpenAI({ baseURL: service.baseUrl, apiKey: CLIENT_KEY, maxRetries: 0, timeout: 30_000 });
  });

  after(async () => {
    await service?.stop();
    await mock?.close();
  });

  beforeEach(() => {
    mock.clearScript();
    mark = mock.mark();
  });
  afterEach(() => {
    assert.equal(mock.scriptedLeft(), 0, 'every scripted answer was asked for');
    assert.ok(service.running(), `the service ended:\n${service.output}`);
  });

  it('relays a non-streamed completion and the upstream request id', async () => {
    const answer = completion(
      MODEL,
      { role: 'assistant', content: 'Hello there.', refusal: null },
      { prompt_tokens: 7, completion_tokens: 3, total_tokens: 10 },
    );
    mock.answerJson(200, answer, { 'x-request-id': 'req-realclient-1' });

    const { data, response } = await client.chat.completions
      .create({ model: MODEL, messages: [{ role: 'user', content: 'Say hello' }] })
      .withResponse();

    assert.deepEqual(data, answer);
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-type'), 'application/json');
    assert.equal(response.headers.get('x-lorvanta-request-id'), 'req-realclient-1');
    const sent = onlyRequest();
    assertUpstreamHeaders(sent, { authorization: `Bearer ${CLIENT_KEY}` });
    assert.equal(sent.body, '{"model":"gpt-realclient","messages":[{"role":"user","content":"Say hello"}]}');
  });

  it("sends an upstream's own key and user agent instead of the client's", async () => {
    mock.answerJson(200, completion(KEYED_MODEL, { role: 'assistant', content: 'ok' }, {}));

    const data = await client.chat.completions.create({
      model: KEYED_MODEL,
      messages: [{ role: 'user', content: 'Hi' }],
    });

    assert.equal(data.choices[0].message.content, 'ok');
    assertUpstreamHeaders(onlyRequest(), {
      authorization: `Bearer ${UPSTREAM_KEY}`,
      'user-agent': UPSTREAM_AGENT,
    });
  });

  const streamCases = [
    {
      name: 'asks the upstream for usage when the client did not, and relays the usage chunk',
      streamOptions: undefined,
      sentOptions: '"stream_options":{"include_usage":true}',
      usage: { prompt_tokens: 9, completion_tokens: 3, total_tokens: 12 },
    },
    {
      name: "keeps a client's include_usage false as sent",
      streamOptions: { include_usage: false },
      sentOptions: '"stream_options":{"include_usage":false}',
      usage: undefined,
    },
  ];
  for (const row of streamCases) {
    it(`streams: ${row.name}`, async () => {
      const pieces = ['Hel', 'lo, ', 'wor', 'ld!'];
      mock.answerStream(streamEvents(MODEL, pieces, row.usage));

      const request = { model: MODEL, messages: [{ role: 'user', content: 'Greet the world' }], stream: true };
      if (row.streamOptions) request.stream_options = row.streamOptions;
      const { data: stream, response } = await client.chat.completions.create(request).withResponse();
      const chunks = [];
      for await (const chunk of stream) chunks.push(chunk);

      assert.equal(response.status, 200);
      assert.equal(response.headers.get('content-type'), 'text/event-stream');
      assert.equal(response.headers.get('cache-control'), 'no-cache');
      assert.equal(response.headers.get('x-accel-buffering'), 'no');
      const text = chunks.map((c) => c.choices[0]?.delta?.content ?? '').join('');
      assert.equal(text, 'Hello, world!');
      if (row.usage) {
        assert.deepEqual(chunks.at(-1).choices, []);
        assert.deepEqual(chunks.at(-1).usage, row.usage);
      } else {
        assert.ok(chunks.every((c) => c.usage === undefined));
      }
      const sent = onlyRequest();
      assertUpstreamHeaders(sent, { authorization: `Bearer ${CLIENT_KEY}` });
      assert.equal(
        sent.body,
        `{"model":"gpt-realclient","messages":[{"role":"user","content":"Greet the world"}],"stream":true,${row.sentOptions}}`,
      );
    });
  }

  it('closes the upstream transfer when the client abandons a stream', { timeout: 10_000 }, async () => {
    mock.answerStream(streamEvents(MODEL, ['never ', 'finished'], undefined), { hold: true });
    const controller = new AbortController();

    const stream = await client.chat.completions.create(
      { model: MODEL, messages: [{ role: 'user', content: 'Talk forever' }], stream: true },
      { signal: controller.signal },
    );
    const iterator = stream[Symbol.asyncIterator]();
    const first = await iterator.next();
    assert.equal(first.value.choices[0].delta.role, 'assistant');
    controller.abort();

    // The upstream connection closes without the upstream ending its answer.
    await mock.heldStreamClosed();
    const health = await fetch(`http://127.0.0.1:${service.port}/health`);
    assert.equal(health.status, 200);
  });

  it('passes tools on and brings a tool call back intact, then the tool result', async () => {
    const tools = [
      {
        type: 'function',
        function: {
          name: 'get_weather',
          description: 'Current weather of a city',
          parameters: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] },
        },
      },
    ];
    const toolCalls = [
      { id: 'call_realclient_1', type: 'function', function: { name: 'get_weather', arguments: '{"city":"Paris"}' } },
    ];
    mock.answerJson(
      200,
      completion(MODEL, { role: 'assistant', content: null, tool_calls: toolCalls, refusal: null }, {}, 'tool_calls'),
    );
    mock.answerJson(200, completion(MODEL, { role: 'assistant', content: 'It is 18 degrees in Paris.' }, {}));

    const question = { role: 'user', content: 'Weather in Paris?' };
    const first = await client.chat.completions.create({
      model: MODEL,
      messages: [question],
      tools,
      tool_choice: 'auto',
    });
    assert.equal(first.choices[0].finish_reason, 'tool_calls');
    assert.deepEqual(first.choices[0].message.tool_calls, toolCalls);
    const tools_json =
      '"tools":[{"type":"function","function":{"name":"get_weather","description":"Current weather of a city",' +
      '"parameters":{"properties":{"city":{"type":"string"}},"required":["city"],"type":"object"}}}]';
    const firstSent = onlyRequest();
    assert.equal(
      firstSent.body,
      `{"model":"gpt-realclient","messages":[{"role":"user","content":"Weather in Paris?"}],${tools_json},"tool_choice":"auto"}`,
    );
    assert.deepEqual(JSON.parse(firstSent.body).tools, tools);
    mark = mock.mark();

    const second = await client.chat.completions.create({
      model: MODEL,
      messages: [
        question,
        { role: 'assistant', content: '', tool_calls: first.choices[0].message.tool_calls },
        { role: 'tool', tool_call_id: 'call_realclient_1', content: '{"temp_c":18}' },
      ],
      tools,
    });
    assert.equal(second.choices[0].message.content, 'It is 18 degrees in Paris.');
    assert.equal(
      onlyRequest().body,
      '{"model":"gpt-realclient","messages":[{"role":"user","content":"Weather in Paris?"},' +
        '{"role":"assistant","content":"","tool_calls":[{"id":"call_realclient_1","type":"function",' +
        '"function":{"name":"get_weather","arguments":"{\\"city\\":\\"Paris\\"}"}}]},' +
        '{"role":"tool","content":"{\\"temp_c\\":18}","tool_call_id":"call_realclient_1"}],' +
        `${tools_json}}`,
    );
  });

  it("surfaces an upstream 429 as the SDK's RateLimitError, without a retry", async () => {
    mock.answerJson(429, rateLimitBody);

    await assert.rejects(
      client.chat.completions.create({ model: MODEL, messages: [{ role: 'user', content: 'Again' }] }),
      (error) => {
        assert.ok(error instanceof OpenAI.RateLimitError, `got ${error?.constructor?.name}: ${error}`);
        assert.equal(error.status, 429);
        assert.equal(error.code, 'rate_limit_exceeded');
        assert.deepEqual(error.error, rateLimitBody.error);
        return true;
      },
    );
    onlyRequest();
  });

  it('answers an upstream that cannot be reached with the service error 502 UPSTREAM_ERROR', async () => {
    const request = { model: DOWN_MODEL, messages: [{ role: 'user', content: 'Anyone?' }] };

    await assert.rejects(client.chat.completions.create(request), (error) => {
      assert.ok(error instanceof OpenAI.InternalServerError, `got ${error?.constructor?.name}: ${error}`);
      assert.equal(error.status, 502);
      assert.equal(error.code, 'UPSTREAM_ERROR');
      assert.match(error.error.message, /^Upstream error: Failed to call upstream: ./);
      return true;
    });

    // The same answer as bytes: "code" before "message", nothing else.
    const raw = await fetch(service.chatUrl, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(request),
    });
    assert.equal(raw.status, 502);
    assert.equal(raw.headers.get('content-type'), 'application/json');
    const body = JSON.parse(await raw.text());
    assert.deepEqual(Object.keys(body), ['error']);
    assert.deepEqual(Object.keys(body.error), ['code', 'message']);
    assert.deepEqual(mock.requestsSince(mark), []);
  });
});
