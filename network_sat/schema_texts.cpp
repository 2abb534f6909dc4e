/*
 * Defines the two XML Schema texts as raw string literals. The XSD delimiter lets the schemas hold
 * quotes and backslash patterns such as \d without escaping.
 */
#include "network_sat/schemas.h"

// The device's own rules for the two documents it accepts from the till. Neither declares a target
// namespace: the documents' elements must be in no namespace.

namespace tolmarlink {

// Root CFeCanc holds one infCFe, which must carry a chCanc attribute of exactly 47 characters and
// contain, in order, ide, emit, dest, total and an optional infAdic. Inside ide, CNPJ must be 14
// digits, signAC 1 to 344 characters and numeroCaixa three digits. emit, total and infAdic are
// declared with empty complex types, so they accept no children. dest may be empty or hold one
// CNPJ or one CPF, and the CPF pattern \d{0}|\d{11} also accepts an empty value.
const char* const kCancellationSchemaText = R"XSD(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" elementFormDefault="qualified">
  <xs:simpleType name="TCnpj"><xs:restriction base="xs:string"><xs:pattern value="\d{14}"/></xs:restriction></xs:simpleType>
  <xs:element name="CFeCanc">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="infCFe">
          <xs:complexType>
            <xs:sequence>
              <xs:element name="ide">
                <xs:complexType>
                  <xs:sequence>
                    <xs:element name="CNPJ" type="TCnpj"/>
                    <xs:element name="signAC"><xs:simpleType><xs:restriction base="xs:string"><xs:minLength value="1"/><xs:maxLength value="344"/></xs:restriction></xs:simpleType></xs:element>
                    <xs:element name="numeroCaixa"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{3}"/></xs:restriction></xs:simpleType></xs:element>
                  </xs:sequence>
                </xs:complexType>
              </xs:element>
              <xs:element name="emit"><xs:complexType/></xs:element>
              <xs:element name="dest">
                <xs:complexType>
                  <xs:choice minOccurs="0">
                    <xs:element name="CNPJ" type="TCnpj"/>
                    <xs:element name="CPF"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{0}|\d{11}"/></xs:restriction></xs:simpleType></xs:element>
                  </xs:choice>
                </xs:complexType>
              </xs:element>
              <xs:element name="total"><xs:complexType/></xs:element>
              <xs:element name="infAdic" minOccurs="0"><xs:complexType/></xs:element>
            </xs:sequence>
            <xs:attribute name="chCanc" use="required"><xs:simpleType><xs:restriction base="xs:string"><xs:length value="47"/></xs:restriction></xs:simpleType></xs:attribute>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
</xs:schema>
)XSD";

// Root CFe holds one infCFe with a required versaoDadosEnt of one or two digits, a dot and two
// digits. Its children, in order, are ide, emit, dest, an optional entrega, 1 to 500 det, total,
// pgto with 1 to 10 MP, and an optional infAdic. Each det needs an nItem of one to three digits, a
// prod, and an imposto holding ICMS or ISSQN followed by PIS and COFINS. TDec1302 takes 1 to 13
// integer digits and exactly two decimals, so 12.50 passes and 12.5 fails. An optional cEAN must
// be 8, 12, 13 or 14 characters long.
const char* const kSaleSchemaText = R"XSD(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" elementFormDefault="qualified">
  <xs:simpleType name="TCnpj"><xs:restriction base="xs:string"><xs:pattern value="\d{14}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDigits3"><xs:restriction base="xs:string"><xs:pattern value="\d{3}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TOrig"><xs:restriction base="xs:string"><xs:pattern value="\d{1}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec1302"><xs:restriction base="xs:string"><xs:pattern value="\d{1,13}\.\d{2}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec0302"><xs:restriction base="xs:string"><xs:pattern value="\d{1,3}\.\d{2}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec0104"><xs:restriction base="xs:string"><xs:pattern value="\d{1}\.\d{4}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec1204"><xs:restriction base="xs:string"><xs:pattern value="\d{1,12}\.\d{4}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TDec1104"><xs:restriction base="xs:string"><xs:pattern value="\d{1,11}\.\d{4}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TStr1to60"><xs:restriction base="xs:string"><xs:minLength value="1"/><xs:maxLength value="60"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TStr2to60"><xs:restriction base="xs:string"><xs:minLength value="2"/><xs:maxLength value="60"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCstPisCofinsAliq"><xs:restriction base="xs:string"><xs:enumeration value="01"/><xs:enumeration value="02"/><xs:enumeration value="05"/><xs:pattern value="\d{2}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCstQtde"><xs:restriction base="xs:string"><xs:enumeration value="03"/><xs:pattern value="\d{2}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCstNT"><xs:restriction base="xs:string"><xs:enumeration value="04"/><xs:enumeration value="06"/><xs:enumeration value="07"/><xs:enumeration value="08"/><xs:enumeration value="09"/><xs:pattern value="\d{2}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCstSN"><xs:restriction base="xs:string"><xs:enumeration value="49"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCstSNPattern"><xs:restriction base="xs:string"><xs:enumeration value="49"/><xs:pattern value="\d{2}"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCstOutr"><xs:restriction base="xs:string"><xs:enumeration value="99"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="TCstOutrPattern"><xs:restriction base="xs:string"><xs:enumeration value="99"/><xs:pattern value="\d{2}"/></xs:restriction></xs:simpleType>

  <xs:group name="TPisBase">
    <xs:choice>
      <xs:sequence>
        <xs:element name="vBC" type="TDec1302"/>
        <xs:element name="pPIS" type="TDec0104"/>
      </xs:sequence>
      <xs:sequence>
        <xs:element name="qBCProd" type="TDec1204"/>
        <xs:element name="vAliqProd" type="TDec1104"/>
      </xs:sequence>
    </xs:choice>
  </xs:group>
  <xs:group name="TCofinsBase">
    <xs:choice>
      <xs:sequence>
        <xs:element name="vBC" type="TDec1302"/>
        <xs:element name="pCOFINS" type="TDec0104"/>
      </xs:sequence>
      <xs:sequence>
        <xs:element name="qBCProd" type="TDec1204"/>
        <xs:element name="vAliqProd" type="TDec1104"/>
      </xs:sequence>
    </xs:choice>
  </xs:group>

  <xs:complexType name="TIde">
    <xs:sequence>
      <xs:element name="CNPJ" type="TCnpj"/>
      <xs:element name="signAC"><xs:simpleType><xs:restriction base="xs:string"><xs:minLength value="1"/><xs:maxLength value="344"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="numeroCaixa" type="TDigits3"/>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="TEmit">
    <xs:sequence>
      <xs:element name="CNPJ" type="TCnpj"/>
      <xs:element name="IE"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{12}"/><xs:length value="12"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="IM" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{1,15}"/><xs:minLength value="1"/><xs:maxLength value="15"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="cRegTribISSQN" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="[1-5]"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="indRatISSQN"><xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="S"/><xs:enumeration value="N"/></xs:restriction></xs:simpleType></xs:element>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="TDest">
    <xs:sequence>
      <xs:choice minOccurs="0">
        <xs:element name="CNPJ" type="TCnpj"/>
        <xs:element name="CPF"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{11}"/></xs:restriction></xs:simpleType></xs:element>
      </xs:choice>
      <xs:element name="xNome" type="TStr2to60" minOccurs="0"/>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="TEntrega">
    <xs:sequence>
      <xs:element name="xLgr" type="TStr2to60"/>
      <xs:element name="nro" type="TStr1to60"/>
      <xs:element name="xCpl" type="TStr1to60" minOccurs="0"/>
      <xs:element name="xBairro" type="TStr1to60"/>
      <xs:element name="xMun" type="TStr2to60"/>
      <xs:element name="UF"><xs:simpleType><xs:restriction base="xs:string"><xs:length value="2"/></xs:restriction></xs:simpleType></xs:element>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="TProd">
    <xs:sequence>
      <xs:element name="cProd" type="TStr1to60"/>
      <xs:element name="cEAN" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value=".{8}|.{12}|.{13}|.{14}"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="xProd"><xs:simpleType><xs:restriction base="xs:string"><xs:minLength value="1"/><xs:maxLength value="120"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="NCM" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="([0-9]){2}|([0-9]){8}"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="CFOP"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{4}"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="uCom"><xs:simpleType><xs:restriction base="xs:string"><xs:minLength value="1"/><xs:maxLength value="6"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="qCom"><xs:simpleType><xs:restriction base="xs:decimal"><xs:pattern value="\d{1,11}\.\d{4}"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="vUnCom"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{1,12}\.\d{2,3}"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="indRegra"><xs:simpleType><xs:restriction base="xs:string"><xs:length value="1"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="vDesc" type="TDec1302" minOccurs="0"/>
      <xs:element name="vOutro" type="TDec1302" minOccurs="0"/>
      <xs:element name="obsFiscoDet" minOccurs="0" maxOccurs="10">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="xTextoDet" type="TStr1to60"/>
          </xs:sequence>
          <xs:attribute name="xCampoDet" use="required"><xs:simpleType><xs:restriction base="xs:string"><xs:minLength value="1"/><xs:maxLength value="20"/></xs:restriction></xs:simpleType></xs:attribute>
        </xs:complexType>
      </xs:element>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="TIcms">
    <xs:choice>
      <xs:element name="ICMS00">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="Orig" type="TOrig"/>
            <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="00"/><xs:enumeration value="20"/><xs:enumeration value="90"/><xs:pattern value="\d{2}"/></xs:restriction></xs:simpleType></xs:element>
            <xs:element name="pICMS" type="TDec0302"/>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
      <xs:element name="ICMS40">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="Orig" type="TOrig"/>
            <xs:element name="CST"><xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="40"/><xs:enumeration value="41"/><xs:enumeration value="50"/><xs:enumeration value="60"/><xs:pattern value="\d{2}"/></xs:restriction></xs:simpleType></xs:element>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
      <xs:element name="ICMSSN102">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="Orig" type="TOrig"/>
            <xs:element name="CSOSN"><xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="102"/><xs:enumeration value="300"/><xs:enumeration value="400"/><xs:enumeration value="500"/><xs:pattern value="\d{3}"/></xs:restriction></xs:simpleType></xs:element>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
      <xs:element name="ICMSSN900">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="Orig" type="TOrig"/>
            <xs:element name="CSOSN"><xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="900"/><xs:pattern value="\d{3}"/></xs:restriction></xs:simpleType></xs:element>
            <xs:element name="pICMS" type="TDec0302"/>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
    </xs:choice>
  </xs:complexType>

  <xs:complexType name="TIssqn">
    <xs:sequence>
      <xs:element name="vDeducISSQN" type="TDec1302"/>
      <xs:element name="vAliq"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{3}\.\d{2}"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="cMunFG" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{7}"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="cListServ" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:length value="5"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="cServTribMun" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:length value="20"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="cNatOp"><xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="01"/><xs:enumeration value="02"/><xs:enumeration value="03"/><xs:enumeration value="04"/><xs:enumeration value="05"/><xs:enumeration value="06"/><xs:enumeration value="07"/><xs:enumeration value="08"/><xs:pattern value="\d{2}"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="indIncFisc"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d"/></xs:restriction></xs:simpleType></xs:element>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="TPis">
    <xs:choice>
      <xs:element name="PISAliq">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="CST" type="TCstPisCofinsAliq"/>
            <xs:element name="vBC" type="TDec1302"/>
            <xs:element name="pPIS" type="TDec0104"/>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
      <xs:element name="PISQtde">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="CST" type="TCstQtde"/>
            <xs:element name="qBCProd" type="TDec1204"/>
            <xs:element name="vAliqProd" type="TDec1104"/>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
      <xs:element name="PISNT"><xs:complexType><xs:sequence><xs:element name="CST" type="TCstNT"/></xs:sequence></xs:complexType></xs:element>
      <xs:element name="PISSN"><xs:complexType><xs:sequence><xs:element name="CST" type="TCstSN"/></xs:sequence></xs:complexType></xs:element>
      <xs:element name="PISOutr">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="CST" type="TCstOutrPattern"/>
            <xs:group ref="TPisBase"/>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
    </xs:choice>
  </xs:complexType>

  <xs:complexType name="TCofins">
    <xs:choice>
      <xs:element name="COFINSAliq">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="CST" type="TCstPisCofinsAliq"/>
            <xs:element name="vBC" type="TDec1302"/>
            <xs:element name="pCOFINS" type="TDec0104"/>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
      <xs:element name="COFINSQtde">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="CST" type="TCstQtde"/>
            <xs:element name="qBCProd" type="TDec1204"/>
            <xs:element name="vAliqProd" type="TDec1104"/>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
      <xs:element name="COFINSNT"><xs:complexType><xs:sequence><xs:element name="CST" type="TCstNT"/></xs:sequence></xs:complexType></xs:element>
      <xs:element name="COFINSSN"><xs:complexType><xs:sequence><xs:element name="CST" type="TCstSNPattern"/></xs:sequence></xs:complexType></xs:element>
      <xs:element name="COFINSOutr">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="CST" type="TCstOutr"/>
            <xs:group ref="TCofinsBase"/>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
    </xs:choice>
  </xs:complexType>

  <xs:complexType name="TImposto">
    <xs:sequence>
      <xs:element name="vItem12741" type="TDec1302" minOccurs="0"/>
      <xs:choice>
        <xs:element name="ICMS" type="TIcms"/>
        <xs:element name="ISSQN" type="TIssqn"/>
      </xs:choice>
      <xs:element name="PIS" type="TPis"/>
      <xs:element name="PISST" minOccurs="0"><xs:complexType><xs:group ref="TPisBase"/></xs:complexType></xs:element>
      <xs:element name="COFINS" type="TCofins"/>
      <xs:element name="COFINSST" minOccurs="0"><xs:complexType><xs:group ref="TCofinsBase"/></xs:complexType></xs:element>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="TDet">
    <xs:sequence>
      <xs:element name="prod" type="TProd"/>
      <xs:element name="imposto" type="TImposto"/>
      <xs:element name="infAdProd" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:minLength value="1"/><xs:maxLength value="500"/></xs:restriction></xs:simpleType></xs:element>
    </xs:sequence>
    <xs:attribute name="nItem" use="required"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{1,3}"/></xs:restriction></xs:simpleType></xs:attribute>
  </xs:complexType>

  <xs:complexType name="TTotal">
    <xs:sequence>
      <xs:element name="DescAcrEntr" minOccurs="0">
        <xs:complexType>
          <xs:choice>
            <xs:element name="vDescSubtot" type="TDec1302"/>
            <xs:element name="vAcresSubtot" type="TDec1302"/>
          </xs:choice>
        </xs:complexType>
      </xs:element>
      <xs:element name="vCFeLei12741" type="TDec1302" minOccurs="0"/>
    </xs:sequence>
  </xs:complexType>

  <xs:complexType name="TMP">
    <xs:sequence>
      <xs:element name="cMP"><xs:simpleType><xs:restriction base="xs:string"><xs:enumeration value="01"/><xs:enumeration value="02"/><xs:enumeration value="03"/><xs:enumeration value="04"/><xs:enumeration value="05"/><xs:enumeration value="10"/><xs:enumeration value="11"/><xs:enumeration value="12"/><xs:enumeration value="13"/><xs:enumeration value="99"/></xs:restriction></xs:simpleType></xs:element>
      <xs:element name="vMP" type="TDec1302"/>
      <xs:element name="cAdmC" minOccurs="0">
        <xs:simpleType>
          <xs:restriction base="xs:string">
            <xs:enumeration value="001"/><xs:enumeration value="002"/><xs:enumeration value="003"/><xs:enumeration value="004"/><xs:enumeration value="005"/>
            <xs:enumeration value="006"/><xs:enumeration value="007"/><xs:enumeration value="008"/><xs:enumeration value="009"/><xs:enumeration value="010"/>
            <xs:enumeration value="011"/><xs:enumeration value="012"/><xs:enumeration value="013"/><xs:enumeration value="014"/><xs:enumeration value="015"/>
            <xs:enumeration value="016"/><xs:enumeration value="017"/><xs:enumeration value="018"/><xs:enumeration value="019"/><xs:enumeration value="020"/>
            <xs:enumeration value="021"/><xs:enumeration value="022"/><xs:enumeration value="023"/><xs:enumeration value="024"/><xs:enumeration value="025"/>
            <xs:enumeration value="026"/><xs:enumeration value="027"/><xs:enumeration value="028"/><xs:enumeration value="029"/><xs:enumeration value="030"/>
            <xs:enumeration value="031"/><xs:enumeration value="032"/><xs:enumeration value="033"/><xs:enumeration value="034"/><xs:enumeration value="999"/>
            <xs:pattern value="\d{3}"/>
          </xs:restriction>
        </xs:simpleType>
      </xs:element>
    </xs:sequence>
  </xs:complexType>

  <xs:element name="CFe">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="infCFe">
          <xs:complexType>
            <xs:sequence>
              <xs:element name="ide" type="TIde"/>
              <xs:element name="emit" type="TEmit"/>
              <xs:element name="dest" type="TDest"/>
              <xs:element name="entrega" type="TEntrega" minOccurs="0"/>
              <xs:element name="det" type="TDet" maxOccurs="500"/>
              <xs:element name="total" type="TTotal"/>
              <xs:element name="pgto">
                <xs:complexType>
                  <xs:sequence>
                    <xs:element name="MP" type="TMP" maxOccurs="10"/>
                  </xs:sequence>
                </xs:complexType>
              </xs:element>
              <xs:element name="infAdic" minOccurs="0">
                <xs:complexType>
                  <xs:sequence>
                    <xs:element name="infCpl" minOccurs="0"><xs:simpleType><xs:restriction base="xs:string"><xs:minLength value="1"/><xs:maxLength value="5000"/></xs:restriction></xs:simpleType></xs:element>
                  </xs:sequence>
                </xs:complexType>
              </xs:element>
            </xs:sequence>
            <xs:attribute name="versaoDadosEnt" use="required"><xs:simpleType><xs:restriction base="xs:string"><xs:pattern value="\d{1,2}\.\d{2}"/></xs:restriction></xs:simpleType></xs:attribute>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
</xs:schema>
)XSD";

}  // namespace tolmarlink
