// Stand-in of the maker's HTTP service for tests. Start it in-process with
// `startMakerService()`, or as its own process with `node main.mjs`.
import { MakerService } from "./lib/service.mjs";
import { controlApi } from "./lib/control.mjs";

export { totpCode, totpMatches, base32Decode, base32Encode } from "./lib/totp.mjs";
export { buildZip, listZipEntries } from "./lib/zip.mjs";
export { multipartBody } from "./lib/multipart.mjs";

/**
 * Starts the stand-in on 127.0.0.1.
 * @param {{port?: number, fixturesDir?: string}} [options] port 0 (the default) lets the system choose
 */
export async function startMakerService(options = {}) {
  const service = new MakerService(options);
  await service.listen(options.port ?? 0);
  return {
    get origin() {
      return service.origin;
    },
    get port() {
      return service.port;
    },
    close: () => service.close(),
    ...controlApi(service),
  };
}
