// A module worker: `import.meta` does not even parse in a classic one.
export {};
postMessage(typeof import.meta.url === "string" ? "module" : "classic");
