"""What the end-to-end suites of tests/device share, one concern a module:

  ports           free_port(): loopback ports no other test process is handed
  processes       the two kinds of child process (ServerProcess collects its
                  lines, Process logs to a file), READY_LINE, sanitizer_env
  servers         the servers run without a database: the peer, TangoTest,
                  Mensurex on a file database, and their names
  schema          a MariaDB schema of a test's own, and the rows of the
                  site's `tango` schema, to show the suites leave it alone
  site_schema_guard  the CTest check of that, before and after the suites
  database        a DataBaseds of a test's own (TangoDatabase) and what
                  registers servers in it
  access_control  a control system of its own with TangoAccessControl
  netns, cross_host  hosts of their own for the cross-host tests and the soak
  reliability     load and fault scenarios and their checks
  event_recorder  a subscriber that keeps what it received
  subscriber_process  a subscriber in a process of its own, whose library
                  may crash without taking the test down
  state_status    the texts of State and Status the suites check

"The peer" is always the PyTango remote device of tests/device/peer (its
server, started without a database or registered in one); TangoTest is called
TangoTest.
"""
