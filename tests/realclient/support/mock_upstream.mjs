// A chat-completions upstream on loopback that records every request it gets
// and answers each one with the next scripted answer, in the order scripted.
//
//   const mock = await MockUpstream.start();
//   mock.answerJson(200, body, { 'x-request-id': 'r1' });
//   mock.answerStream(['data: {...}\n\n', 'data: [DONE]\n\n']);
//   const mark = mock.mark();  // before the test acts
//   ... a request arrives ...
//   mock.requestsSince(mark) // [{ method, path, headers, rawHeaders, body }]
//   mock.streamsSent.at(-1) // the exact bytes of the last stream answered
//   mock.answerStream(events, { hold: true }); await mock.heldStreamClosed();
//
// A request with nothing scripted for it is answered 599 so the test sees it.

import { randomInt } from 'node:crypto';
import http from 'node:http';

export class MockUpstream {
  #server;
  #script = [];
  #heldClosed = null;

  requests = [];
  streamsSent = [];

  // Listens on port 80 of a random 127.x.y.z address when it may (as root), so
  // that its url names no port: a failed stream send then makes the service
  // probe that address on port 443 directly, with no name to look up. Without
  // the right to port 80 it listens on a free port of 127.0.0.1.
  static async start() {
    const mock = new MockUpstream();
    mock.#server = http.createServer((req, res) => mock.#serve(req, res));
    mock.#server.keepAliveTimeout = 60_000;
    for (let attempt = 0; attempt < 8; ++attempt) {
      const host = `127.${1 + randomInt(254)}.${randomInt(256)}.${1 + randomInt(254)}`;
      const error = await mock.#listen(80, host);
      if (error === null) return mock;
      if (error.code !== 'EADDRINUSE') break;
    }
    const error = await mock.#listen(0, '127.0.0.1');
    if (error !== null) throw error;
    return mock;
  }

  #listen(port, host) {
    return new Promise((resolve) => {
      const onError = (error) => resolve(error);
      this.#server.once('error', onError);
      this.#server.listen(port, host, () => {
        this.#server.off('error', onError);
        resolve(null);
      });
    });
  }

  get host() {
    return this.#server.address().address;
  }

  get port() {
    return this.#server.address().port;
  }

  get baseUrl() {
    const port = this.port === 80 ? '' : `:${this.port}`;
    return `http://${this.host}${port}/v1`;
  }

  answerJson(status, body, headers = {}) {
    this.#script.push({ kind: 'json', status, body: JSON.stringify(body), headers });
  }

  // Each event is written by itself and flushed before the next, so the
  // service receives the stream in several pieces. With `hold`, only the
  // first event is sent, and the answer stays open until its connection closes.
  answerStream(events, { status = 200, headers = {}, hold = false } = {}) {
    this.#script.push({ kind: 'stream', status, events, headers, hold });
  }

  // Resolves when the connection of a held stream has been closed by the service.
  heldStreamClosed() {
    return this.#heldClosed;
  }

  // Where the requests so far end: requestsSince(mark) holds only the ones that
  // came later, so an earlier test's request cannot pass for this one's.
  mark() {
    return this.requests.length;
  }

  requestsSince(mark) {
    return this.requests.slice(mark);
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
    if (answer.hold) {
      this.#heldClosed = new Promise((resolve) => res.once('close', resolve));
      res.write(answer.events[0]);
      return;
    }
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
