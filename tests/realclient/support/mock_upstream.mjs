// A chat-completions upstream on 127.0.0.1 that records every request it gets
// and answers each one with the next scripted answer, in the order scripted.
//
//   const mock = await MockUpstream.start();
//   mock.answerJson(200, body, { 'x-request-id': 'r1' });
//   mock.answerStream(['data: {...}\n\n', 'data: [DONE]\n\n']);
//   ... a request arrives ...
//   mock.requests.at(-1)   // { method, path, headers, rawHeaders, body }
//   mock.streamsSent.at(-1) // the exact bytes of the last stream answered
//
// A request with nothing scripted for it is answered 599 so the test sees it.

import http from 'node:http';

export class MockUpstream {
  #server;
  #script = [];

  requests = [];
  streamsSent = [];

  static async start() {
    const mock = new MockUpstream();
    mock.#server = http.createServer((req, res) => mock.#serve(req, res));
    mock.#server.keepAliveTimeout = 60_000;
    await new Promise((resolve, reject) => {
      mock.#server.once('error', reject);
      mock.#server.listen(0, '127.0.0.1', resolve);
    });
    return mock;
  }

  get port() {
    return this.#server.address().port;
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.port}/v1`;
  }

  answerJson(status, body, headers = {}) {
    this.#script.push({ kind: 'json', status, body: JSON.stringify(body), headers });
  }

  // Each event is written by itself and flushed before the next, so the
  // service receives the stream in several pieces.
  answerStream(events, { status = 200, headers = {} } = {}) {
    this.#script.push({ kind: 'stream', status, events, headers });
  }

  scriptedLeft() {
    return this.#script.length;
  }

  // Drops answers a failed test left unused, so they cannot answer the next test.
  clearScript() {
    this.#script.length = 0;
  }

  async close() {
    this.#server.closeAllConnections();
    await new Promise((resolve) => this.#server.close(resolve));
  }

  #serve(req, res) {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      this.requests.push({
        method: req.method,
        path: req.url,
        headers: req.headers,
        rawHeaders: req.rawHeaders,
        body: Buffer.concat(chunks).toString('utf8'),
      });
      const answer = this.#script.shift();
      if (answer === undefined) {
        res.writeHead(599, { 'content-type': 'text/plain' }).end('nothing scripted');
      } else if (answer.kind === 'json') {
        res.writeHead(answer.status, { 'content-type': 'application/json', ...answer.headers });
        res.end(answer.body);
      } else {
        this.#stream(res, answer);
      }
    });
  }

  async #stream(res, answer) {
    res.socket.setNoDelay(true);
    res.writeHead(answer.status, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-cache',
      ...answer.headers,
    });
    let sent = '';
    for (const event of answer.events) {
      await new Promise((resolve) => res.write(event, resolve));
      sent += event;
      // Let the write leave before the next one is made.
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    this.streamsSent.push(sent);
    res.end();
  }
}
