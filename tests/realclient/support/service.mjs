// The real lorvanta binary as a child process, serving on a free loopback port
// with a configuration written into a temporary directory of its own.
//
// The binary comes from LORVANTA_BINARY (CTest passes the built target).
// Every model goes to the remote road: no intent is fast-routed, and the local
// model is one no test names.

import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';

export const LOCAL_MODEL = 'local-model-no-test-names';

// Bounded wait for the service to answer /health.
const READY_POLLS = 600;
const READY_POLL_MS = 50;

// A loopback port that was free a moment ago.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function binaryPath() {
  const binary = process.env.LORVANTA_BINARY;
  if (!binary) throw new Error('LORVANTA_BINARY must name the lorvanta binary');
  return binary;
}

export class Service {
  #child;
  #dir;
  #exited;
  output = '';

  port = 0;

  // `upstreams` is the YAML list under `upstreams:` (already indented), or ''.
  static async start({ upstreamUrl, upstreams = '' }) {
    const service = new Service();
    service.#dir = await mkdtemp(path.join(os.tmpdir(), 'lorvanta-realclient-'));
    service.port = await freePort();
    const unusedPort = await freePort();
    const config = [
      'server:',
      `  bind: "127.0.0.1:${service.port}"`,
      `  upstream_url: "${upstreamUrl}"`,
      '  upstream_timeout_secs: 30',
      'llm:',
      `  endpoint: "http://127.0.0.1:${unusedPort}/v1/chat/completions"`,
      `  model: "${LOCAL_MODEL}"`,
      'routing:',
      '  fast_local_intents: []',
      'logging:',
      '  level: "info"',
      upstreams ? `upstreams:\n${upstreams}` : 'upstreams: []',
      '',
    ].join('\n');
    const configFile = path.join(service.#dir, 'service.yaml');
    await writeFile(configFile, config);

    const child = spawn(binaryPath(), ['--config', configFile], {
      cwd: service.#dir,
      env: { ...process.env, NO_COLOR: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    service.#child = child;
    service.#exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.stdout.on('data', (chunk) => (service.output += chunk));
    child.stderr.on('data', (chunk) => (service.output += chunk));
    await service.#waitUntilHealthy();
    return service;
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.port}/v1`;
  }

  get chatUrl() {
    return `${this.baseUrl}/chat/completions`;
  }

  running() {
    return this.#child.exitCode === null && this.#child.signalCode === null;
  }

  async #waitUntilHealthy() {
    for (let i = 0; i < READY_POLLS; ++i) {
      if (!this.running()) break;
      try {
        const answer = await fetch(`http://127.0.0.1:${this.port}/health`);
        await answer.arrayBuffer();
        if (answer.status === 200) return;
      } catch {
        // not listening yet
      }
      await delay(READY_POLL_MS);
    }
    await this.stop();
    throw new Error(`the service did not come up; its output:\n${this.output}`);
  }

  async stop() {
    if (this.#child && this.running()) {
      this.#child.kill('SIGTERM');
      const ended = await Promise.race([this.#exited, delay(5000, null)]);
      if (ended === null) {
        this.#child.kill('SIGKILL');
        await this.#exited;
      }
    }
    if (this.#dir) await rm(this.#dir, { recursive: true, force: true });
  }
}
