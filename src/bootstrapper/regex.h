#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Perl-compatible regular expressions (PCRE2, 8-bit, default options: case-sensitive, no UTF
// checks) for the few searches of the setup flow.
namespace Bootstrapper {

class Regex {
  public:
    // Nothing when the pattern does not compile.
    static std::optional<Regex> Compile(std::string_view pattern);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // The first match anywhere in the subject: groups[0] is the whole match, then one entry per
    // capture group (nothing for a group that did not take part). False when there is none.
    bool Search(std::string_view subject,
                std::vector<std::optional<std::string_view>>* groups) const;

  private:
    struct Code;
    explicit Regex(std::unique_ptr<Code> code);
    std::unique_ptr<Code> code_;
};

// The text as a pattern that matches exactly it: every ASCII character other than a letter or a
// digit is escaped.
std::string QuoteRegex(std::string_view text);

}  // namespace Bootstrapper
