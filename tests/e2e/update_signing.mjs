// Minisign keys and signatures for the update cases, made with Node's crypto:
// an Ed25519 key pair with an 8-byte key id, the public key as the program's
// configuration holds it (base64 of the key file), and signatures over the
// BLAKE2b-512 digest of a file ("ED") with a trusted comment, as releases are
// signed. Run as a program, it makes the test build's key once:
//   node update_signing.mjs KEY_DIR PORT
// writes KEY_DIR/secret.pem, KEY_DIR/public.key and KEY_DIR/update_test_config.h
// (the feed's URL on that local port and the public key, for the test build).

import { createHash, createPrivateKey, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// A fresh key: {privateKey, publicKey (32 bytes), keyId (8 bytes)}.
export function makeKey() {
  const { privateKey, publicKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  return { privateKey, publicKey: raw, keyId: randomBytes(8) };
}

const keyIdHex = (keyId) => Buffer.from(keyId).reverse().toString("hex").toUpperCase();

// The minisign public-key file of a key.
export function publicKeyFile(key) {
  const line = Buffer.concat([Buffer.from("Ed"), key.keyId, key.publicKey]).toString("base64");
  return `untrusted comment: minisign public key ${keyIdHex(key.keyId)}\n${line}\n`;
}

// The minisign signature file of data, with the trusted comment given.
export function signatureFile(data, key, trustedComment) {
  const digest = createHash("blake2b512").update(data).digest();
  const signature = sign(null, digest, key.privateKey);
  const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key.privateKey);
  return [
    "untrusted comment: signature from minisign secret key",
    Buffer.concat([Buffer.from("ED"), key.keyId, signature]).toString("base64"),
    `trusted comment: ${trustedComment}`,
    global.toString("base64"),
    "",
  ].join("\n");
}

// The signature as a feed carries it: the signature file in base64, its
// trusted comment naming the version as releases do.
export function feedSignature(data, key, version) {
  const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:ivra-manager\tversion:${version}`;
  return Buffer.from(signatureFile(data, key, comment)).toString("base64");
}

// The test build's key, read back from its folder.
export function loadKey(dir) {
  const privateKey = createPrivateKey(readFileSync(join(dir, "secret.pem")));
  const lines = readFileSync(join(dir, "public.key"), "utf8").trim().split("\n");
  const bytes = Buffer.from(lines[1], "base64");
  return { privateKey, keyId: bytes.subarray(2, 10), publicKey: bytes.subarray(10, 42) };
}

function writeAtomically(path, text) {
  writeFileSync(`${path}.tmp`, text);
  renameSync(`${path}.tmp`, path);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [dir, port] = process.argv.slice(2);
  if (!dir || !/^[0-9]+$/.test(port ?? "")) {
    console.error("usage: node update_signing.mjs KEY_DIR PORT");
    process.exit(2);
  }
  mkdirSync(dir, { recursive: true });
  // The key is made once per build folder, so that a rebuild keeps it.
  if (!existsSync(join(dir, "secret.pem")) || !existsSync(join(dir, "public.key"))) {
    const key = makeKey();
    writeAtomically(join(dir, "secret.pem"), key.privateKey.export({ format: "pem", type: "pkcs8" }));
    writeAtomically(join(dir, "public.key"), publicKeyFile(key));
  }
  const pubkey = Buffer.from(readFileSync(join(dir, "public.key"))).toString("base64");
  writeAtomically(
    join(dir, "update_test_config.h"),
    [
      "// Made by tests/e2e/update_signing.mjs for the update test build only.",
      "#pragma once",
      `#define IVRA_UPDATE_ENDPOINT "http://127.0.0.1:${port}/latest.json"`,
      `#define IVRA_UPDATE_PUBKEY "${pubkey}"`,
      "",
    ].join("\n"),
  );
}
