// A few elements and a document, enough for the page's entry module and edit actions: ids,
// classes, attributes, the hidden and disabled flags, focus, clicks and execCommand.

export class FakeElement {
  readonly classList: Set<string> & { remove(name: string): void };
  readonly dataset: Record<string, string> = {};
  readonly attributes = new Map<string, string>();
  readonly children: FakeElement[] = [];
  parent: FakeElement | undefined;
  hidden = false;
  disabled = false;
  textContent = "";
  clicks = 0;

  constructor(
    readonly tagName: string,
    init: { id?: string; classes?: string[]; attributes?: Record<string, string>; disabled?: boolean } = {},
  ) {
    const classes = new Set(init.classes ?? []);
    this.classList = Object.assign(classes, { remove: (name: string) => void classes.delete(name) });
    if (init.id) this.attributes.set("id", init.id);
    for (const [name, value] of Object.entries(init.attributes ?? {})) this.attributes.set(name, value);
    this.disabled = init.disabled ?? false;
  }

  get id(): string {
    return this.attributes.get("id") ?? "";
  }

  append(...children: FakeElement[]): this {
    for (const child of children) {
      child.parent = this;
      this.children.push(child);
    }
    return this;
  }

  click(): void {
    this.clicks += 1;
  }

  /** Selectors: a comma list of a tag name, ".class", "[name]" or '[name="value"]', or ":disabled". */
  matches(selector: string): boolean {
    return selector.split(",").some((part) => {
      const one = part.trim();
      if (one === ":disabled") return this.disabled;
      if (one.startsWith(".")) return this.classList.has(one.slice(1));
      const attribute = /^\[([\w-]+)(?:="([^"]*)")?\]$/.exec(one);
      if (attribute) {
        const value = this.attributes.get(attribute[1]!);
        return attribute[2] === undefined ? value !== undefined : value === attribute[2];
      }
      const tagged = /^(\w+)\[([\w-]+)="([^"]*)"\]$/.exec(one);
      if (tagged) return this.tagName === tagged[1] && this.attributes.get(tagged[2]!) === tagged[3];
      return this.tagName === one;
    });
  }

  closest(selector: string): FakeElement | null {
    for (let node: FakeElement | undefined = this; node; node = node.parent) {
      if (node.matches(selector)) return node;
    }
    return null;
  }

  querySelector(selector: string): FakeElement | null {
    for (const child of this.children) {
      if (child.matches(selector)) return child;
      const found = child.querySelector(selector);
      if (found) return found;
    }
    return null;
  }
}

export class FakeDocument {
  readonly documentElement = new FakeElement("html");
  readonly body = new FakeElement("body", { classes: ["is-loading"] });
  activeElement: FakeElement | null = null;
  readonly commands: string[] = [];

  constructor() {
    this.documentElement.append(this.body);
  }

  getElementById(id: string): FakeElement | null {
    return this.documentElement.querySelector(`[id="${id}"]`);
  }

  execCommand(command: string): boolean {
    this.commands.push(command);
    return true;
  }
}
