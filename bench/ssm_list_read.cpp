// Lists every parameter under a prefix and reads all values decrypted, the way commands
// load a namespace: DescribeParameters pages with the Path filter, then GetParameters in
// batches of 10. Run as a whole process by ssm_read_bench.sh against the AWS CLI doing the
// same reads. The endpoint, region and keys come from the environment as for any session.
//
// Usage: ssm_list_read <prefix>     prints "<parameters> <value bytes>"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "aws/session.hpp"
#include "aws/ssm.hpp"
#include "data/ssm_dao.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <prefix>\n", argv[0]);
    return 2;
  }
  try {
    const zelko::SsmDao dao{zelko::aws::SsmClient(zelko::aws::Session())};
    std::vector<std::string> names;
    for (const auto& p : dao.get_all_parameters({argv[1]})) names.push_back(p.at("Name").get<std::string>());
    std::size_t bytes = 0;
    const auto values = dao.get_parameter_values(names, true);
    for (const auto& p : values) bytes += p.at("Value").get_ref<const std::string&>().size();
    std::printf("%zu %zu\n", values.size(), bytes);
    return values.size() == names.size() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ssm_list_read: %s\n", e.what());
    return 1;
  }
}
