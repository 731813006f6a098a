// LibreOffice (Debian's libreoffice-writer-nogui) as the program on the other side of a Word file:
// each conversion is one headless call for several files, in a user profile of its own, because a
// start costs seconds.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, extname, join } from "node:path";
import { pathToFileURL } from "node:url";

export class LibreOffice {
  private readonly profile = mkdtempSync(join(tmpdir(), "penwise-libreoffice-"));

  /**
   * Converts every file of `paths` to `target` (an extension, optionally with LibreOffice's filter
   * after a colon) into `folder`; answers the paths written, in the order of `paths`.
   */
  convert(paths: readonly string[], target: string, folder: string): string[] {
    // soffice runs the office as a child of its own: `timeout` ends the whole process group, where
    // a kill of soffice alone would leave the office running, holding this test's output.
    execFileSync(
      "timeout",
      [
        "--signal=KILL",
        "180",
        "soffice",
        `-env:UserInstallation=${pathToFileURL(this.profile).href}`,
        "--headless",
        "--convert-to",
        target,
        "--outdir",
        folder,
        ...paths,
      ],
      { stdio: "pipe" },
    );
    const extension = target.split(":")[0]!;
    return paths.map((path) => {
      const out = join(folder, `${basename(path, extname(path))}.${extension}`);
      assert.ok(existsSync(out), `LibreOffice wrote no ${out}`);
      return out;
    });
  }

  dispose(): void {
    rmSync(this.profile, { recursive: true, force: true, maxRetries: 5 });
  }
}
