// Chat-completions answers as an upstream sends them: whole JSON bodies and
// the server-sent events of a streamed answer.

const CREATED = 1765800000;

export function completion(model, message, usage, finishReason = 'stop') {
  return {
    id: 'chatcmpl-realclient-1',
    object: 'chat.completion',
    created: CREATED,
    model,
    choices: [{ index: 0, message, logprobs: null, finish_reason: finishReason }],
    usage,
  };
}

function chunk(model, choices, extra = {}) {
  return { id: 'chatcmpl-realclient-2', object: 'chat.completion.chunk', created: CREATED, model, choices, ...extra };
}

export function event(value) {
  return `data: ${JSON.stringify(value)}\n\n`;
}

export const DONE = 'data: [DONE]\n\n';

// A role delta, one content delta per piece, the finishing delta, then (when
// `usage` is given) the usage chunk without choices, then [DONE].
export function streamEvents(model, pieces, usage) {
  const events = [event(chunk(model, [{ index: 0, delta: { role: 'assistant', content: '' }, finish_reason: null }]))];
  for (const piece of pieces) {
    events.push(event(chunk(model, [{ index: 0, delta: { content: piece }, finish_reason: null }])));
  }
  events.push(event(chunk(model, [{ index: 0, delta: {}, finish_reason: 'stop' }])));
  if (usage) events.push(event(chunk(model, [], { usage })));
  events.push(DONE);
  return events;
}

export const rateLimitBody = {
  error: {
    message: 'Rate limit reached for requests',
    type: 'requests',
    param: null,
    code: 'rate_limit_exceeded',
  },
};
