#pragma once
// Parameter Store in terms of Zel records: reads become Zels, Zels are written back.

#include <string>
#include <variant>

#include "data/ssm_dao.hpp"
#include "data/zel.hpp"

namespace zelko {

class ZelService {
 public:
  explicit ZelService(SsmDao dao);

  // The record of `version` (0: the newest) with is_latest_version set. For a name or a
  // version that does not exist, a Zel with every field absent except
  // is_latest_version = false, so is_missing() is true.
  Zel get(const std::string& name, long long version = 0) const;

  // Name and decrypted value only, marked as the newest version. Throws
  // ZelkoValidationError "Parameter cannot be empty." when the parameter does not exist.
  Zel get_simple(const std::string& name) const;

  // Writes name, value, description, type and key id with SsmDao::set_parameter.
  void save(const Zel& zel) const;
  void set(const Zel& zel) const { save(zel); }

  // ValueError "Zel Name was not set and expected." for an absent or empty name.
  void delete_(const Zel& zel) const;
  void delete_(const std::string& name) const;

  const SsmDao& dao() const { return dao_; }

 private:
  SsmDao dao_;
};

}  // namespace zelko
