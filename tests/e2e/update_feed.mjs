// A local update feed for the update cases: serves latest.json and the signed
// builds it names, optionally throttled so that a download takes a while, and
// notes every request. Runs inside the case's process, on the test build's
// fixed port (the private network namespace keeps it apart from other runs).

import { createServer } from "node:http";

import { feedSignature } from "./update_signing.mjs";

export const UPDATE_TARGET = "linux-x86_64";

export async function startUpdateFeed(port) {
  let feed = null;
  const builds = new Map();
  const requests = [];
  let release = () => {};

  const server = createServer((request, response) => {
    const path = new URL(request.url, `http://127.0.0.1:${port}`).pathname;
    requests.push(path);
    if (path === "/latest.json" && feed !== null) {
      const body = JSON.stringify(feed);
      response.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) });
      response.end(body);
      return;
    }
    const build = builds.get(path);
    if (!build) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
      return;
    }
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": build.bytes.length });
    if (!build.throttleMs) {
      response.end(build.bytes);
      return;
    }
    // In parts spread over about throttleMs, so that the page sees progress;
    // a held build stops halfway until the case releases it.
    const parts = 50;
    const size = Math.ceil(build.bytes.length / parts);
    let at = 0;
    const next = () => {
      if (response.destroyed) return;
      if (at >= build.bytes.length) {
        response.end();
        return;
      }
      if (build.held && at >= build.bytes.length / 2) {
        build.held.then(() => {
          build.held = null;
          next();
        });
        return;
      }
      response.write(build.bytes.subarray(at, at + size));
      at += size;
      setTimeout(next, build.throttleMs / parts);
    };
    next();
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });

  return {
    // Offers a version: its build signed with the key (for the version named
    // by signedVersion, the offered one unless given), with its notes. A
    // throttled build comes in parts; a held one also waits halfway for
    // release().
    offer(version, { bytes, key, notes = null, signedVersion = version, throttleMs = 0, hold = false }) {
      const path = `/builds/ivra-manager-${version}`;
      const held = hold ? new Promise((resolve) => (release = resolve)) : null;
      builds.set(path, { bytes, throttleMs, held });
      feed = {
        version,
        notes,
        pub_date: new Date().toISOString(),
        platforms: {
          [UPDATE_TARGET]: { url: `http://127.0.0.1:${port}${path}`, signature: feedSignature(bytes, key, signedVersion) },
        },
      };
    },
    release: () => release(),
    requests: (prefix) => requests.filter((path) => path.startsWith(prefix)),
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
