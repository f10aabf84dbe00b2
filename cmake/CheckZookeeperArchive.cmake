# Checks that the renamed copy of the ZooKeeper client's archive reaches its sockets only
# through the calls that the reply guard provides, so that no reply reaches the client
# unchecked. Run as a script:
#   cmake -DNM=nm -DARCHIVE=libzookeeper_mt_guarded.a "-DEXPECTED=name;name..." -P this file
# EXPECTED lists the descriptor calls that the copy may make: the guard's, and read and write,
# which the client uses only on its own wake-up pipe. A descriptor call of the list below that
# the copy makes and EXPECTED lacks, or one of EXPECTED that it does not make, fails the build.

# The calls that move bytes through a descriptor or open, duplicate or close one, in the forms
# that a compiler or a package's build may give them (fortified, 64-bit, TLS), and the guard's.
set(DESCRIPTOR_CALLS
  accept accept4 close close_range closefrom connect dup dup2 dup3 fdopen
  read readv pread pread64 preadv preadv2 preadv64 __read_chk __pread_chk __pread64_chk
  recv recvfrom recvmsg recvmmsg __recv_chk __recvfrom_chk
  send sendto sendmsg sendmmsg sendfile sendfile64 splice tee vmsplice
  write writev pwrite pwrite64 pwritev pwritev2 pwritev64
  SSL_read SSL_read_ex SSL_peek SSL_write SSL_write_ex SSL_set_fd SSL_set_rfd SSL_set_wfd
  BIO_new_socket BIO_new_fd BIO_read BIO_write)

cmake_minimum_required(VERSION 3.25)

foreach(variable NM ARCHIVE EXPECTED)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "CheckZookeeperArchive.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Cannot list the undefined symbols of ${ARCHIVE} with ${NM}")
endif()
string(REGEX MATCHALL "[^ \t\n]+\n" lines "${undefined}")
set(made "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" symbol)
  # A versioned reference (name@GLIBC_2.2.5) is the call it names.
  string(REGEX REPLACE "@.*$" "" symbol "${symbol}")
  if(symbol IN_LIST DESCRIPTOR_CALLS OR symbol MATCHES "^zorva_zookeeper_")
    list(APPEND made ${symbol})
  endif()
endforeach()
list(REMOVE_DUPLICATES made)
list(SORT made)

set(unexpected ${made})
list(REMOVE_ITEM unexpected ${EXPECTED})
set(missing ${EXPECTED})
if(made)
  list(REMOVE_ITEM missing ${made})
endif()
if(unexpected OR missing)
  string(REPLACE ";" ", " made_text "${made}")
  string(REPLACE ";" ", " expected_text "${EXPECTED}")
  message(FATAL_ERROR
    "The ZooKeeper client archive ${ARCHIVE} makes the descriptor calls ${made_text}; the reply "
    "guard (src/cli/util/zookeeper_reply_guard.cpp) expects exactly ${expected_text}. "
    "Unexpected: '${unexpected}'; missing: '${missing}'. A client that reads or writes its "
    "sockets through another call would bypass the guard's checks of the server's replies: "
    "route that call through the guard too (src/cli/CMakeLists.txt renames them).")
endif()
