// The back end's help and reference commands as the panels meet them: every call is recorded, and
// each question or search waits until the test answers it.
import type { HelpApi, ReferencePageRequest } from "../../src/renderer/desktop-api.ts";

export interface Pending {
  request: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export class FakeHelp implements HelpApi {
  calls: unknown[][] = [];
  questions: Pending[] = [];
  searches: Pending[] = [];
  opens = true;

  askHelp(request: unknown): Promise<unknown> {
    this.calls.push(["askHelp", request]);
    return new Promise((resolve, reject) => this.questions.push({ request: request as Record<string, unknown>, resolve, reject }));
  }
  async cancelHelp(id: string) {
    this.calls.push(["cancelHelp", id]);
  }
  lookupReference(request: unknown): Promise<unknown> {
    this.calls.push(["lookupReference", request]);
    return new Promise((resolve, reject) => this.searches.push({ request: request as Record<string, unknown>, resolve, reject }));
  }
  async cancelReference(id: string) {
    this.calls.push(["cancelReference", id]);
  }
  async openReference(request: ReferencePageRequest) {
    this.calls.push(["openReference", request]);
    return this.opens;
  }
  async openReferenceLicense() {
    this.calls.push(["openReferenceLicense"]);
    return true;
  }
  named(name: string): unknown[][] {
    return this.calls.filter((call) => call[0] === name);
  }
}

export async function settle(): Promise<void> {
  for (let n = 0; n < 20; n++) await new Promise((resolve) => setImmediate(resolve));
}
