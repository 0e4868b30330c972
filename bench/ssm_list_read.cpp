// Lists every parameter under a prefix and reads all values decrypted, the way export and
// dump load a namespace: DescribeParameters pages with the Path filter, each page's names read
// in GetParameters batches of 10 on the reading threads as it arrives. Run as a whole process by ssm_read_bench.sh against the AWS CLI doing the
// same reads. The endpoint, region and keys come from the environment as for any session.
//
// Usage: ssm_list_read <prefix> [readers]     prints "<parameters> <value bytes>"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "aws/session.hpp"
#include "aws/ssm.hpp"
#include "data/ssm_dao.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <prefix> [readers]\n", argv[0]);
    return 2;
  }
  const std::size_t readers = argc == 3 ? std::stoul(argv[2]) : zelko::SsmDao::reading_workers;
  try {
    const zelko::SsmDao dao{zelko::aws::SsmClient(zelko::aws::Session())};
    std::size_t bytes = 0;
    const auto values = dao.read_all_parameters({argv[1]}, true, readers);
    for (const auto& p : values) bytes += p.at("Value").get_ref<const std::string&>().size();
    std::printf("%zu %zu\n", values.size(), bytes);
    return values.empty() ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ssm_list_read: %s\n", e.what());
    return 1;
  }
}
