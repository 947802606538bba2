<?php
// Sabre/DAV over the folder SABRE_ROOT at SABRE_BASE, basic authentication for user "test"
// with the password SABRE_PW. Run as the router script of php -S.
require_once '/usr/share/php/Sabre/autoload.php';

class TestUserAuth extends Sabre\DAV\Auth\Backend\AbstractBasic {
  protected function validateUserPass($username, $password) {
    return $username === 'test' && $password === getenv('SABRE_PW');
  }
}

$server = new Sabre\DAV\Server(new Sabre\DAV\FS\Directory(getenv('SABRE_ROOT')));
$server->setBaseUri(getenv('SABRE_BASE'));
$server->addPlugin(new Sabre\DAV\Auth\Plugin(new TestUserAuth(), 'dav'));
$server->exec();
