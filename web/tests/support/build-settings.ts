// What the page build fixes at build time, for page code that runs from source: loaded before
// every page test (see the Makefile), as the bundle's build setting would be.
export const TEST_SERVICE_BASE_ADDRESS = "https://hizmet.penwise.test";
export const TEST_SUPPORT_EMAIL = "destek@penwise.test";

Object.defineProperty(globalThis, "PENWISE_SERVICE_BASE_ADDRESS", { value: TEST_SERVICE_BASE_ADDRESS });
Object.defineProperty(globalThis, "PENWISE_SUPPORT_EMAIL", { value: TEST_SUPPORT_EMAIL });
