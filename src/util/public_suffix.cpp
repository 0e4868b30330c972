/*
 * Turns suffix rules in text form into a hash set and answers whether a domain is itself a suffix
 * by looking up a few spellings of it there. The built-in text and a list file both go through the
 * same parser, which keeps the "!" and "*." markers as part of the stored string, so the lookup
 * has to add those markers back. The shared lists are built on first use and stay unchanged for
 * the rest of the process.
 */
#include "util/public_suffix.hpp"

#include <fstream>
#include <sstream>

namespace zelko {

namespace {

constexpr const char* SYSTEM_LIST = "/usr/share/publicsuffix/public_suffix_list.dat";

// The suffixes sign-in pages and the services beside them most often sit under.
constexpr const char* BUILT_IN =
    // Second-level registries of country domains.
    "co.uk\norg.uk\nme.uk\nltd.uk\nplc.uk\nnet.uk\nac.uk\ngov.uk\nsch.uk\nnhs.uk\n"
    "com.au\nnet.au\norg.au\nedu.au\ngov.au\nid.au\nasn.au\n"
    "co.nz\nnet.nz\norg.nz\ngovt.nz\nac.nz\n"
    "co.jp\nne.jp\nor.jp\nac.jp\ngo.jp\ngr.jp\ned.jp\nlg.jp\n"
    "co.kr\nor.kr\nne.kr\ngo.kr\nac.kr\n"
    "com.br\nnet.br\norg.br\ngov.br\nedu.br\n"
    "com.cn\nnet.cn\norg.cn\ngov.cn\nedu.cn\n"
    "com.hk\nnet.hk\norg.hk\ncom.tw\nnet.tw\norg.tw\ncom.sg\nnet.sg\norg.sg\ncom.my\nnet.my\norg.my\n"
    "co.in\nnet.in\norg.in\nfirm.in\ngen.in\nind.in\ngov.in\nac.in\n"
    "co.za\norg.za\nnet.za\ngov.za\nco.il\norg.il\nac.il\nco.id\nor.id\nco.th\nin.th\n"
    "com.mx\norg.mx\nnet.mx\ngob.mx\ncom.ar\nnet.ar\norg.ar\ncom.co\nnet.co\norg.co\ncom.pe\ncom.ve\n"
    "com.tr\nnet.tr\norg.tr\ncom.pl\nnet.pl\norg.pl\ncom.ua\nnet.ua\norg.ua\ncom.ru\nnet.ru\norg.ru\n"
    "com.es\norg.es\ncom.pt\nco.at\nor.at\ncom.gr\ncom.cy\ncom.eg\ncom.sa\ncom.pk\ncom.ng\nco.ke\n"
    "com.ph\ncom.vn\nco.ve\nco.cr\n"
    // Hosting platforms that give every customer a name of its own.
    "github.io\ngithubusercontent.com\ngitlab.io\nbitbucket.io\nherokuapp.com\nappspot.com\nblogspot.com\n"
    "cloudfront.net\ns3.amazonaws.com\nelasticbeanstalk.com\nawsapprunner.com\namplifyapp.com\n"
    "azurewebsites.net\nazurestaticapps.net\ncloudapp.net\nwindows.net\nweb.core.windows.net\n"
    "firebaseapp.com\nweb.app\nrun.app\ncloudfunctions.net\nnetlify.app\nvercel.app\nnow.sh\npages.dev\n"
    "workers.dev\nfly.dev\nonrender.com\nglitch.me\nngrok.io\nngrok.app\nngrok-free.app\nrepl.co\n"
    "readthedocs.io\nsquarespace.com\nwixsite.com\nmyshopify.com\nwordpress.com\ntumblr.com\n";

}  // namespace

PublicSuffixes PublicSuffixes::parse(std::string_view list_text) {
  PublicSuffixes out;
  std::size_t start = 0;
  while (start < list_text.size()) {
    std::size_t end = list_text.find('\n', start);
    // The last line may lack a newline; it then ends with the text, and start moves past the size,
    // which stops the loop.
    if (end == std::string_view::npos) end = list_text.size();
    std::string_view line = list_text.substr(start, end - start);
    start = end + 1;
    // A rule is the line's first word; comments begin with "//".
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line = line.substr(first);
    // Cutting at the first blank also drops the carriage return of a CRLF file, which would
    // otherwise become part of the rule and keep it from matching.
    line = line.substr(0, line.find_first_of(" \t\r"));
    if (line.empty() || line.starts_with("//")) continue;
    std::string rule(line);
    // Only ASCII letters are folded, since lookups compare with lower-case domains byte for byte.
    for (auto& ch : rule) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    out.rules_.insert(std::move(rule));
  }
  return out;
}

PublicSuffixes PublicSuffixes::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives an empty set rather than an error, which is what makes system() fall
  // back.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

const PublicSuffixes& PublicSuffixes::built_in() {
  static const PublicSuffixes list = parse(BUILT_IN);
  return list;
}

const PublicSuffixes& PublicSuffixes::system() {
  // The lambda runs once, on the first call, so a list file changed afterwards is not noticed
  // until the next start. A file that holds nothing but comments parses to no rules and is treated
  // like a missing one.
  static const PublicSuffixes list = [] {
    PublicSuffixes read = from_file(SYSTEM_LIST);
    return read.empty() ? built_in() : read;
  }();
  return list;
}

bool PublicSuffixes::is_public_suffix(std::string_view domain) const {
  if (domain.empty()) return false;
  const auto dot = domain.find('.');
  if (dot == std::string_view::npos) return true;  // every top-level domain
  const std::string name(domain);
  if (rules_.contains("!" + name)) return false;
  if (rules_.contains(name)) return true;
  // "*.ck": every name one label below "ck" is a suffix.
  return rules_.contains("*." + name.substr(dot + 1));
}

}  // namespace zelko
