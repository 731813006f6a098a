// What the end-to-end tests do in the program's window through WebDriver: run a script, send a
// command to the back end as the page does, and read or click an element by id.
import type { WebDriver } from "selenium-webdriver";

export function windowCalls(driver: () => WebDriver) {
  async function script<T>(code: string, ...args: unknown[]): Promise<T> {
    return (await driver().executeScript(code, ...args)) as T;
  }

  async function command<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    const reply = await driver().executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] })).then(done, done);`,
      name,
      args,
    );
    return JSON.parse(reply as string).value as T;
  }

  return {
    script,
    command,
    text: (id: string) => script<string>("return document.getElementById(arguments[0]).textContent", id),
    shown: (id: string) => script<boolean>("return !document.getElementById(arguments[0]).hidden", id),
    click: (id: string) => script("document.getElementById(arguments[0]).click()", id),
  };
}
