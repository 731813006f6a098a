/*
 * Supplies the allowlist that the inside of a body tag is matched against, as one compiled
 * expression shared by its callers.
 */
#include "export/html_export.h"

namespace penwise {

const platform::Regex& html_token_pattern() {
  // The anchors enclose every alternative, so a partial match fails. General tags take one space
  // before each double-quoted attribute, and popup ids fit only the exact popover forms: `a
  // href="javascript:x"` is refused.
  static const platform::Regex pattern(
      R"pattern(^(?:/(?:h[1-6]|p|li|ul|ol|pre|code|blockquote|span|strong|em|u|s|sub|sup|main|section|article|footer|div|a|button)|div id="morvane-source-[a-f0-9]{8}-popup-[1-9][0-9]*" class="source-popover" popover="auto" role="group" aria-label="Kaynak [1-9][0-9]* ayrıntıları"|button type="button" (?:class="source-popover-trigger" popovertarget="morvane-source-[a-f0-9]{8}-popup-[1-9][0-9]*" aria-label="Kaynak [1-9][0-9]* ayrıntıları"|popovertarget="morvane-source-[a-f0-9]{8}-popup-[1-9][0-9]*" popovertargetaction="hide")|(?:body|h[1-6]|p|li|ul|ol|pre|code|blockquote|span|strong|em|u|s|sub|sup|main|section|article|footer|div|br|a)(?: (?:class="[a-z\d -]+"|style="[-\w:;, .#%]+"|lang="[a-zA-Z\d-]+"|dir="(?:rtl|ltr)"|start="[\d]+"|role="[a-z-]+"|aria-label="[^<>"\x00-\x1f]*"|rel="noreferrer noopener"|id="morvane-source-[a-f0-9]{8}-(?:note|ref)-[1-9][0-9]*"|href="(?:(?i:https?://|mailto:)[^<>"\x00-\x20\x7f]*|#morvane-source-[a-f0-9]{8}-(?:note|ref)-[1-9][0-9]*)"))*)$)pattern");
  return pattern;
}

}  // namespace penwise
