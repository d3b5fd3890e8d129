// The in-process stand-in of the maker's service that the shared test setup
// starts for each test file.

import type { MakerService } from "../../../stand-ins/maker-service/index.mjs";

let current: MakerService | null = null;

export function setMakerService(service: MakerService | null): void {
  current = service;
}

// The running stand-in of this test file.
export function makerService(): MakerService {
  if (!current) throw new Error("the maker's-service stand-in is not running");
  return current;
}
